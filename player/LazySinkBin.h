#pragma once
// A sink that is made only when its pipeline first uses it: playbin takes
// its sinks before it knows what the stream holds, and readies the audio
// sink only for a stream with sound, so that a clip without sound never
// builds (nor opens) one. Until then the bin's pad accepts what its caps say.
#include <gst/gst.h>

#include <functional>

// Returns a full reference. make runs once, on the thread that readies the
// bin, and returns a full reference to the sink (null fails the change).
GstElement* MakeLazySinkBin(const char* pszCaps, std::function<GstElement*()> make);
// Whether the bin has made its sink yet.
bool LazySinkMade(GstElement* pBin);
