#pragma once
// For measurements: with VELTRANE_FRAME_LOG naming a file, every video sink
// named "veltrane-frames" that can signal its frames (a fakesink with
// signal-handoffs) appends one line per frame it presents:
//   FILE PTS CLOCK DUE SYSTEM
// the file's name without folders, the frame's timestamp, the time of the
// pipeline's clock as the sink presents it, the time of that clock the sink
// waited for (its running time plus base time and latency), and the system
// clock's time at the same instant as CLOCK, all in nanoseconds. CLOCK - DUE
// is how late the sink's thread woke; where clients share one machine, the
// SYSTEM times compare their presentations without any network clock's
// error. Without the variable nothing is attached.
#include <gst/gst.h>

// Attaches to pElement when it is such a sink; pPlaybin names the file.
void AttachFrameLog(GstElement* pElement, GstElement* pPlaybin);
