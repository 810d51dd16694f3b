#pragma once
// A sink that is made only when its pipeline first plays through it: playbin
// takes its sinks before it knows what the stream holds and readies them all,
// but takes the audio sink further only for a stream with sound, so that a
// clip without sound never builds (nor opens) one. A filter given up front
// stands before the sink and is the bin's pad until then.
#include <gst/gst.h>

#include <functional>

// Takes pFront (a full reference) and returns the bin as a full reference.
// make runs once, on the thread that takes the bin from READY to PAUSED, and
// returns a full reference to the sink (null fails the change).
GstElement* MakeLazySinkBin(GstElement* pFront, std::function<GstElement*()> make);
