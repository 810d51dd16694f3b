#pragma once
// Standard error through a pipe of the program's own: whatever writes to file
// descriptor 2 (GStreamer's warnings, a library's error text, Qt's messages)
// writes into that pipe, which a thread keeps emptying into the real
// standard error as fast as that takes it. When the real one is a pipe nobody
// reads, what does not fit a buffer of its own is dropped (and counted), so
// that no thread of the program ever waits on it.
#include <chrono>

// Starts the pump; false (and nothing changed) when it cannot be set up.
// Once per process.
bool StartStderrPump();
// Passes on what is waiting, for at most timeout, then gives file descriptor
// 2 back to the real standard error, so that whatever the process writes
// while it ends goes there directly. Runs at exit by itself.
void StopStderrPump(std::chrono::milliseconds timeout);
