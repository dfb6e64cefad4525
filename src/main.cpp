/*
 * Hands the whole program to run, whose result becomes the exit code.
 */
#include "app/startup.h"

int main() { return corvanth::run(); }
