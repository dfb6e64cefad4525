#pragma once
// The "nothing lost" soak of the copy fallback. See soak.cpp.
namespace corvanth::soak {

// Runs `count` copy-fallback cycles against the fault application at
// `fault_app`, checking after each that the user's clipboard (whatever owns
// CLIPBOARD when the soak starts) still serves every target byte for byte.
// Prints a summary; answers 0 when nothing was lost or changed.
int run(int count, const char* fault_app);

// A copy the user makes in the same application right after the program's
// copy must stand. Answers 0 when the user's copy is on the clipboard.
int user_copy(const char* fault_app);

}  // namespace corvanth::soak
