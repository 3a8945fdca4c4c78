#pragma once

// Starts the program, runs its message loop until the main window is closed, and ends it.
// Returns the exit code: 0 after the window was closed, 1 when it could not be built.
int ProgramMain(int argc, char* argv[]);
