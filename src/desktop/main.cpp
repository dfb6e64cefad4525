#include "desktop/startup.h"

int main() { return corvanth::run(); }
