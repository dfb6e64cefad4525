// Formatting of AI answers (lists, tables, code as safe markup). Nothing
// here yet: it comes with the AI zone, and until then the file defines no
// global; the card does not look for one.
