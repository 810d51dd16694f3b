#pragma once
// The player's own video sink for X windows: it takes frames at the clip's
// size, whatever the window's, and leaves the scaling to the X server
// (XRenderOutput.h), so resizing the window changes nothing upstream: no new
// caps, no new buffers. It implements GstVideoOverlay (a window handle, and
// expose to redraw the last frame). Upstream is offered a pool of buffers in
// shared memory that the server reads (SharedFramePool.h): a frame written
// into one is shown without a copy.
//
// Properties: "force-aspect-ratio" (letterbox in black, default true; false
// stretches), and for tests and measurements the read-only counters
// "shm-segments" (shared-memory segments made), "shared-frames" (pool buffers
// that exist now), "shared-frames-shown" (frames shown without a copy) and
// "redraws" (last frames drawn again after an expose or a resize).
#include <gst/gst.h>

inline constexpr const char* kScaledVideoSinkFactory = "veltranevideosink";

// Registers the element with this process's GStreamer (once; gst_init must
// have run). False when it could not be registered.
bool RegisterScaledVideoSink();
// The display named by $DISPLAY has what the sink needs (RENDER and shared
// memory this process can attach). Opens a connection of its own to find out.
bool ScaledVideoSinkUsable();
