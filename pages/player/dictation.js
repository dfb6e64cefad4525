// Voice input in the Ask box. Nothing here yet: the file defines no global
// until it arrives, and the card offers no microphone meanwhile.
