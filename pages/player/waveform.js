// The microphone level bars of voice input. Nothing here yet: the file
// defines no global until voice input arrives; the card does not look for one.
