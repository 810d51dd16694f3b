#pragma once
// GStreamer's initialisation, once per process. Loading the plugin registry
// takes tens of milliseconds; started at the top of main, it runs on a thread
// of its own while the GUI is being made, and the first user of GStreamer
// waits for what is left of it.
//
// Also caps glibc's heaps (LimitMallocArenas) before the first of
// GStreamer's threads exists.

// Starts the initialisation on a thread and returns at once; the thread then
// loads the plugins that every file start needs. Later calls do nothing.
void StartGStreamerInit();
// Initialises GStreamer here when nobody has started it, else waits until
// the started initialisation has ended. True when GStreamer is usable.
bool WaitForGStreamerInit();
