// Screen-snip text in the card. Nothing here yet: the file defines no
// global until the feature arrives; the card does not look for one.
