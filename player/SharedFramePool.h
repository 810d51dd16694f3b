#pragma once
// A buffer pool whose buffers are shared frames of an X render output
// (XRenderOutput.h): what upstream writes into one is in memory the X server
// reads, so the sink shows it without a copy.
#include <gst/gst.h>

class CSharedFrame;
class CXRenderOutput;

// A pool for frames of its config's caps (one plane, the server's stride).
// It and each of its buffers' memories hold a reference on pOwner, whose
// output must outlive that reference.
GstBufferPool* MakeSharedFramePool(CXRenderOutput& output, GstObject* pOwner);
// The shared frame of output that pBuffer is wholly in, or null.
CSharedFrame* SharedFrameOf(GstBuffer* pBuffer, const CXRenderOutput& output);
