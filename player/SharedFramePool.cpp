/*
 * Allocates GStreamer buffers whose memory is a shared frame of the X output, and recognises such
 * buffers when they come back to the sink. The config fixes the format, each allocation wraps one
 * frame and tags its memory with it, and the lookup reads that tag. Lifetime rests on one rule:
 * the pool and every memory hold a reference on the owner, so the output behind the plain pointers
 * cannot go before the last of them.
 */
#include "SharedFramePool.h"

#include "XRenderOutput.h"

#include <gst/video/video.h>

namespace {

struct VeltraneSharedFramePool {
    GstBufferPool parent;
    // Borrowed; valid because the reference on pOwner keeps the object that has the output alive.
    CXRenderOutput* pOutput;
    GstObject* pOwner;
    GstVideoInfo info;
};

struct VeltraneSharedFramePoolClass {
    GstBufferPoolClass parent;
};

GType veltrane_shared_frame_pool_get_type();
G_DEFINE_TYPE(VeltraneSharedFramePool, veltrane_shared_frame_pool, GST_TYPE_BUFFER_POOL)

VeltraneSharedFramePool* Self(gpointer p)
{
    return reinterpret_cast<VeltraneSharedFramePool*>(p);
}

GQuark FrameQuark()
{
    static const GQuark quark = g_quark_from_static_string("veltrane-shared-frame");
    return quark;
}

// What a buffer's memory needs when it goes: the frame and the owner that
// keeps the output alive.
struct MemoryOwner {
    CXRenderOutput* pOutput;
    GstObject* pOwner;
    CSharedFrame* pFrame;
};

// The frame goes first and the reference last: that unref may finalize the owner and delete the
// output that FreeSharedFrame is called on.
void FreeMemory(gpointer pData)
{
    auto* pMemoryOwner = static_cast<MemoryOwner*>(pData);
    pMemoryOwner->pOutput->FreeSharedFrame(pMemoryOwner->pFrame);
    gst_object_unref(pMemoryOwner->pOwner);
    delete pMemoryOwner;
}

// Refuses configs without usable caps and formats of more than one plane, since a shared frame is
// one block with a single stride. The size asked for is replaced by the format's own: for 640x480
// at 4 bytes a pixel, a request for 1300000 becomes 1228800, the size AllocBuffer gives its
// buffers.
gboolean SetConfig(GstBufferPool* pPool, GstStructure* pConfig)
{
    GstCaps* pCaps = nullptr;
    guint nSize = 0, nMin = 0, nMax = 0;
    GstVideoInfo info;
    if (!gst_buffer_pool_config_get_params(pConfig, &pCaps, &nSize, &nMin, &nMax) || pCaps == nullptr
        || !gst_video_info_from_caps(&info, pCaps) || GST_VIDEO_INFO_N_PLANES(&info) != 1)
        return FALSE;
    Self(pPool)->info = info;
    // Buffers of another size would be thrown away on their return.
    gst_buffer_pool_config_set_params(pConfig, pCaps, guint(GST_VIDEO_INFO_SIZE(&info)), nMin, nMax);
    return GST_BUFFER_POOL_CLASS(veltrane_shared_frame_pool_parent_class)->set_config(pPool, pConfig);
}

GstFlowReturn AllocBuffer(GstBufferPool* pPool, GstBuffer** ppBuffer, GstBufferPoolAcquireParams*)
{
    VeltraneSharedFramePool* pSelf = Self(pPool);
    const GstVideoInfo& info = pSelf->info;
    CSharedFrame* pFrame = pSelf->pOutput->MakeSharedFrame(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
    if (pFrame == nullptr)
        return GST_FLOW_ERROR;
    // No video metadata is attached to the buffer, so upstream will write rows at the default
    // stride; a frame with another stride would come out skewed, and a smaller one would be
    // overrun.
    if (pFrame->Stride() != GST_VIDEO_INFO_PLANE_STRIDE(&info, 0) || pFrame->Size() < GST_VIDEO_INFO_SIZE(&info)) {
        pSelf->pOutput->FreeSharedFrame(pFrame);
        return GST_FLOW_NOT_NEGOTIATED;
    }
    // Each memory has its own reference on the owner, because a buffer still in use can outlive
    // the pool.
    auto* pMemoryOwner = new MemoryOwner{pSelf->pOutput, GST_OBJECT(gst_object_ref(pSelf->pOwner)), pFrame};
    // The whole frame is the memory's capacity, but only the format's size counts as its content.
    // FreeMemory runs when the memory itself is freed, not each time the buffer returns to the
    // pool.
    GstMemory* pMemory = gst_memory_new_wrapped(GstMemoryFlags(0), pFrame->Data(), pFrame->Size(), 0,
                                                GST_VIDEO_INFO_SIZE(&info), pMemoryOwner, FreeMemory);
    // The tag has no destroy function, as FreeMemory already frees the frame.
    gst_mini_object_set_qdata(GST_MINI_OBJECT_CAST(pMemory), FrameQuark(), pFrame, nullptr);
    *ppBuffer = gst_buffer_new();
    gst_buffer_append_memory(*ppBuffer, pMemory);
    return GST_FLOW_OK;
}

void Finalize(GObject* pObject)
{
    gst_object_unref(Self(pObject)->pOwner);
    G_OBJECT_CLASS(veltrane_shared_frame_pool_parent_class)->finalize(pObject);
}

void veltrane_shared_frame_pool_init(VeltraneSharedFramePool* pPool)
{
    pPool->pOutput = nullptr;
    pPool->pOwner = nullptr;
    gst_video_info_init(&pPool->info);
}

void veltrane_shared_frame_pool_class_init(VeltraneSharedFramePoolClass* pClass)
{
    G_OBJECT_CLASS(pClass)->finalize = Finalize;
    GstBufferPoolClass* pPoolClass = GST_BUFFER_POOL_CLASS(pClass);
    pPoolClass->set_config = SetConfig;
    pPoolClass->alloc_buffer = AllocBuffer;
}

}  // namespace

GstBufferPool* MakeSharedFramePool(CXRenderOutput& output, GstObject* pOwner)
{
    auto* pPool = Self(g_object_new(veltrane_shared_frame_pool_get_type(), nullptr));
    // New GStreamer objects start with a floating reference; sinking it makes it a full one for
    // the caller to release.
    gst_object_ref_sink(pPool);
    pPool->pOutput = &output;
    pPool->pOwner = GST_OBJECT(gst_object_ref(pOwner));
    return GST_BUFFER_POOL(pPool);
}

// The frame returned is borrowed and lives only as long as the buffer's memory, so whoever keeps
// it must hold the buffer.
CSharedFrame* SharedFrameOf(GstBuffer* pBuffer, const CXRenderOutput& output)
{
    if (gst_buffer_n_memory(pBuffer) != 1)
        return nullptr;
    GstMemory* pMemory = gst_buffer_peek_memory(pBuffer, 0);
    auto* pFrame = static_cast<CSharedFrame*>(gst_mini_object_get_qdata(GST_MINI_OBJECT_CAST(pMemory), FrameQuark()));
    // A frame of another output is of no use to this one, and a memory trimmed at the front, say
    // by one row of 2560 bytes, no longer starts where the frame does. Both count as ordinary
    // buffers.
    if (pFrame == nullptr || pFrame->Owner() != &output || pMemory->offset != 0)
        return nullptr;
    return pFrame;
}
