// Maths in AI answers (formulas drawn for the answer view). Nothing here
// yet: it comes with the answer view, and until then the file defines no
// global; the card does not look for one.
