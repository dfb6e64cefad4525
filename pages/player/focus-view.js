// The focus view (the text large and alone in the window). Nothing here
// yet: until it arrives the file defines no global and the card counts the
// focus view as closed.
