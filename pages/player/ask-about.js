// The list of open windows an Ask question can be about. Nothing here yet:
// the file defines no global until Ask arrives, and the card counts the list
// as closed.
