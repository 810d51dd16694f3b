#pragma once
// For measurements: with VELTRANE_FRAME_LOG naming a file, every video sink
// named "veltrane-frames" that can signal its frames (a fakesink with
// signal-handoffs) appends one line per frame it presents:
//   FILE PTS CLOCK
// the file's name without folders, the frame's timestamp and the time of the
// pipeline's clock as the sink presents it, both in nanoseconds. Without the
// variable nothing is attached.
#include <gst/gst.h>

// Attaches to pElement when it is such a sink; pPlaybin names the file.
void AttachFrameLog(GstElement* pElement, GstElement* pPlaybin);
