/*
 * Wraps an X output object in a GStreamer video sink, so that the pipeline can negotiate with it,
 * drive its states and feed it frames. Opening the display on the way to READY comes first: it
 * fixes the one pixel layout that the caps then offer, and negotiation sets the frame format and
 * makes sure there is a window. Each frame then goes to the output either as shared memory it can
 * show in place or as mapped pixels to copy. The application's thread may set the window handle
 * and the aspect property at any time, so the handle is kept under the object lock and the aspect
 * flag is atomic.
 */
#include "ScaledVideoSink.h"

#include "SharedFramePool.h"
#include "XRenderOutput.h"

#include <gst/video/gstvideosink.h>
#include <gst/video/video.h>
#include <gst/video/videooverlay.h>

#include <atomic>

// The GObject type around CXRenderOutput: caps, states and the overlay
// interface. Every X request is the output's.
namespace {

// GObject allocates this as plain memory and runs no C++ constructors, so the init function must
// set up each field that needs it and Finalize must undo it. The parent has to stay the first
// member, because Self and GObject's casts reinterpret the same address.
struct VeltraneScaledVideoSink {
    GstVideoSink parent;
    // Owned: made in the init function and deleted in Finalize, so it is there in all states, even
    // while the display is closed.
    CXRenderOutput* pOutput;
    GstVideoInfo info;
    guintptr uHandle;  // the last window handle given, under the object lock
    std::atomic<bool> bKeepAspect;
};

struct VeltraneScaledVideoSinkClass {
    GstVideoSinkClass parent;
};

// Ids start at 1 because GObject reserves property id 0.
enum { kPropForceAspectRatio = 1, kPropShmSegments, kPropRedraws, kPropSharedFrames, kPropSharedFramesShown };

// The sink holds up to two buffers at once, the one shown, kept for
// redraws, and the one before it until the server has drawn the new one;
// upstream writes the next into a third.
constexpr guint kPoolMinBuffers = 3;

GType veltrane_scaled_video_sink_get_type();
void veltrane_scaled_video_sink_overlay_init(GstVideoOverlayInterface* pInterface);

// The macro generates the get_type function and the parent_class pointer that the overrides below
// chain up through, and finds the init and class_init functions by this name prefix; renaming one
// means renaming all.
G_DEFINE_TYPE_WITH_CODE(VeltraneScaledVideoSink, veltrane_scaled_video_sink, GST_TYPE_VIDEO_SINK,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_VIDEO_OVERLAY, veltrane_scaled_video_sink_overlay_init))

VeltraneScaledVideoSink* Self(gpointer p)
{
    return reinterpret_cast<VeltraneScaledVideoSink*>(p);
}

// Caps for frames of any size and pixel shape in the layout the display's
// images have (both layouts before the display is open).
GstCaps* FrameCaps(const char* pszFormats)
{
    gchar* pszCaps = g_strdup_printf("video/x-raw, format=(string)%s, width=(int)[1, 32767], height=(int)[1, 32767], "
                                     "framerate=(fraction)[0/1, 2147483647/1], "
                                     "pixel-aspect-ratio=(fraction)[1/2147483647, 2147483647/1]",
                                     pszFormats);
    GstCaps* pCaps = gst_caps_from_string(pszCaps);
    g_free(pszCaps);
    return pCaps;
}

const char* FormatName(CXRenderOutput::Layout eLayout)
{
    return eLayout == CXRenderOutput::Layout::BGRx ? "BGRx" : "xRGB";
}

// Before the display is open both layouts are offered, afterwards just the one its images have, so
// upstream converts to the right one before the frames get here.
GstCaps* GetCaps(GstBaseSink* pBase, GstCaps* pFilter)
{
    VeltraneScaledVideoSink* pSink = Self(pBase);
    GstCaps* pCaps = pSink->pOutput->IsOpen() ? FrameCaps(FormatName(pSink->pOutput->FrameLayout()))
                                              : FrameCaps("{ BGRx, xRGB }");
    if (pFilter != nullptr) {
        // With the filter first, the result keeps the order of the filter's formats, which is the
        // caller's order of preference.
        GstCaps* pBoth = gst_caps_intersect_full(pFilter, pCaps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(pCaps);
        pCaps = pBoth;
    }
    return pCaps;
}

// Runs when caps are settled, before the first frame in them. Returning FALSE refuses the caps.
gboolean SetInfo(GstVideoSink* pVideoSink, GstCaps*, const GstVideoInfo* pInfo)
{
    VeltraneScaledVideoSink* pSink = Self(pVideoSink);
    CXRenderOutput& output = *pSink->pOutput;
    if (!output.IsOpen() || GST_VIDEO_INFO_FORMAT(pInfo) == GST_VIDEO_FORMAT_UNKNOWN)
        return FALSE;
    // A pixel aspect of 16/15 gives about 1.067; a zero or negative term counts as square pixels,
    // which also keeps the division from a zero denominator.
    const double dPixelAspect = pInfo->par_n > 0 && pInfo->par_d > 0 ? double(pInfo->par_n) / pInfo->par_d : 1.0;
    if (!output.SetFrameFormat(pInfo->width, pInfo->height, dPixelAspect)) {
        GST_ELEMENT_ERROR(pSink, RESOURCE, WRITE, ("Could not make an image of %dx%d", pInfo->width, pInfo->height),
                          (nullptr));
        return FALSE;
    }
    // Stored only once the output has taken the format, since ShowFrame maps buffers by it.
    pSink->info = *pInfo;
    pVideoSink->width = pInfo->width;
    pVideoSink->height = pInfo->height;
    // The application may give its window now, from inside this call.
    if (!output.HasWindow())
        gst_video_overlay_prepare_window_handle(GST_VIDEO_OVERLAY(pSink));
    // Read after the prepare call, not before, because a handler of that message can run
    // SetWindowHandle on this very thread. The lock is not held across the call, as
    // SetWindowHandle takes it too.
    GST_OBJECT_LOCK(pSink);
    const bool bGiven = pSink->uHandle != 0;
    GST_OBJECT_UNLOCK(pSink);
    // A handle of 0 means the application gave no window, so the frames get one of the sink's own,
    // at the clip's size.
    if (!bGiven)
        output.MakeOwnWindow(pInfo->width, pInfo->height);
    return TRUE;
}

// Upstream is offered buffers in shared memory, which are shown without a
// copy; any other buffer is copied.
gboolean ProposeAllocation(GstBaseSink* pBase, GstQuery* pQuery)
{
    VeltraneScaledVideoSink* pSink = Self(pBase);
    GstCaps* pCaps = nullptr;
    gst_query_parse_allocation(pQuery, &pCaps, nullptr);
    GstVideoInfo info;
    // The pool is offered only if the server's row length equals GStreamer's default for these
    // caps: 1920 pixels of 4 bytes must make 7680 bytes. Otherwise the query is still answered
    // with TRUE, just without a pool, and upstream brings buffers of its own that ShowFrame
    // copies.
    if (pCaps == nullptr || !gst_video_info_from_caps(&info, pCaps) || !pSink->pOutput->IsOpen()
        || pSink->pOutput->ImageStride(GST_VIDEO_INFO_WIDTH(&info)) != GST_VIDEO_INFO_PLANE_STRIDE(&info, 0))
        return TRUE;
    // The pool takes a reference on this sink, which keeps the output alive for as long as the
    // pool or one of its buffers exists.
    GstBufferPool* pPool = MakeSharedFramePool(*pSink->pOutput, GST_OBJECT(pSink));
    GstStructure* pConfig = gst_buffer_pool_get_config(pPool);
    // A maximum of 0 sets no limit, so upstream can hold more buffers than the minimum without
    // stalling.
    gst_buffer_pool_config_set_params(pConfig, pCaps, guint(GST_VIDEO_INFO_SIZE(&info)), kPoolMinBuffers, 0);
    if (gst_buffer_pool_set_config(pPool, pConfig))
        gst_query_add_allocation_pool(pQuery, pPool, guint(GST_VIDEO_INFO_SIZE(&info)), kPoolMinBuffers, 0);
    // The query holds its own reference if the pool was added; if its config was refused, this
    // frees it.
    gst_object_unref(pPool);
    return TRUE;
}

// GstVideoSink calls this for the preroll frame as well as for rendered ones, so the same buffer
// can arrive twice in a row.
GstFlowReturn ShowFrame(GstVideoSink* pVideoSink, GstBuffer* pBuffer)
{
    VeltraneScaledVideoSink* pSink = Self(pVideoSink);
    if (CSharedFrame* pShared = SharedFrameOf(pBuffer, *pSink->pOutput)) {
        // The extra reference keeps the buffer from going back to its pool, where upstream could
        // overwrite it while the output still needs its pixels. Dropping the hold gives the
        // reference back.
        CXRenderOutput::Hold hold(gst_buffer_ref(pBuffer), [](void* p) { gst_buffer_unref(GST_BUFFER_CAST(p)); });
        if (pSink->pOutput->ShowSharedFrame(pShared, std::move(hold)))
            return GST_FLOW_OK;
    }
    // Reached for buffers from elsewhere and for shared ones the output did not take: the pixels
    // are read through a mapping and copied.
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &pSink->info, pBuffer, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(pSink, STREAM, FAILED, ("Could not read a video frame"), (nullptr));
        return GST_FLOW_ERROR;
    }
    // The stride comes from the mapped frame and not from the caps, because a buffer can carry
    // video metadata with longer rows than the default.
    pSink->pOutput->ShowFrame(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                              GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
    gst_video_frame_unmap(&frame);
    return GST_FLOW_OK;
}

// Going up, the display opens before the parent class acts, so a failure stops the change early.
// Going down, the parent acts first and the display closes last.
GstStateChangeReturn ChangeState(GstElement* pElement, GstStateChange eTransition)
{
    VeltraneScaledVideoSink* pSink = Self(pElement);
    if (eTransition == GST_STATE_CHANGE_NULL_TO_READY) {
        if (!pSink->pOutput->Open()) {
            GST_ELEMENT_ERROR(pSink, RESOURCE, OPEN_WRITE,
                              ("Could not open the X display, or it lacks the RENDER or shared-memory extension"),
                              (nullptr));
            return GST_STATE_CHANGE_FAILURE;
        }
        // The handle and the aspect setting outlast a closed display, so both are given to the
        // output again at each opening; a window set before READY, or in an earlier run, is taken
        // up here.
        GST_OBJECT_LOCK(pSink);
        const guintptr uHandle = pSink->uHandle;
        GST_OBJECT_UNLOCK(pSink);
        pSink->pOutput->SetKeepAspect(pSink->bKeepAspect.load());
        if (uHandle != 0)
            pSink->pOutput->SetWindow(uHandle);
    }
    const GstStateChangeReturn eResult =
        GST_ELEMENT_CLASS(veltrane_scaled_video_sink_parent_class)->change_state(pElement, eTransition);
    // Streaming has ended by this step, as pads are deactivated between PAUSED and READY, so no
    // frame can arrive while the display closes. Clearing the info drops the old format before the
    // next run.
    if (eTransition == GST_STATE_CHANGE_READY_TO_NULL) {
        pSink->pOutput->Close();
        gst_video_info_init(&pSink->info);
    }
    return eResult;
}

// Can come from the application's thread in any state. Only the field needs the lock; the output
// is called after its release, so the object lock is not held during X requests.
void SetWindowHandle(GstVideoOverlay* pOverlay, guintptr uHandle)
{
    VeltraneScaledVideoSink* pSink = Self(pOverlay);
    GST_OBJECT_LOCK(pSink);
    pSink->uHandle = uHandle;
    GST_OBJECT_UNLOCK(pSink);
    // Before READY the handle is taken when the display opens.
    pSink->pOutput->SetWindow(uHandle);
}

void Expose(GstVideoOverlay* pOverlay)
{
    Self(pOverlay)->pOutput->RequestRedraw();
}

void veltrane_scaled_video_sink_overlay_init(GstVideoOverlayInterface* pInterface)
{
    pInterface->set_window_handle = SetWindowHandle;
    pInterface->expose = Expose;
}

// The value is kept in the sink as well as passed on, so that ChangeState can apply it when the
// display opens later.
void SetProperty(GObject* pObject, guint nId, const GValue* pValue, GParamSpec* pSpec)
{
    VeltraneScaledVideoSink* pSink = Self(pObject);
    if (nId == kPropForceAspectRatio) {
        pSink->bKeepAspect = g_value_get_boolean(pValue) != FALSE;
        pSink->pOutput->SetKeepAspect(pSink->bKeepAspect.load());
        return;
    }
    G_OBJECT_WARN_INVALID_PROPERTY_ID(pObject, nId, pSpec);
}

void GetProperty(GObject* pObject, guint nId, GValue* pValue, GParamSpec* pSpec)
{
    VeltraneScaledVideoSink* pSink = Self(pObject);
    switch (nId) {
    case kPropForceAspectRatio: g_value_set_boolean(pValue, pSink->bKeepAspect.load()); break;
    case kPropShmSegments: g_value_set_int(pValue, pSink->pOutput->SegmentsMade()); break;
    case kPropRedraws: g_value_set_int(pValue, pSink->pOutput->Redraws()); break;
    case kPropSharedFrames: g_value_set_int(pValue, pSink->pOutput->SharedFramesAlive()); break;
    case kPropSharedFramesShown: g_value_set_int(pValue, pSink->pOutput->SharedFramesShown()); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(pObject, nId, pSpec); break;
    }
}

// Pools and their buffers each hold a reference on the sink, so by now none is left that could
// still use the output.
void Finalize(GObject* pObject)
{
    VeltraneScaledVideoSink* pSink = Self(pObject);
    delete pSink->pOutput;
    // The counterpart of the placement new in the init function: GObject releases the memory
    // without running destructors.
    pSink->bKeepAspect.~atomic();
    G_OBJECT_CLASS(veltrane_scaled_video_sink_parent_class)->finalize(pObject);
}

void veltrane_scaled_video_sink_init(VeltraneScaledVideoSink* pSink)
{
    pSink->pOutput = new CXRenderOutput;
    gst_video_info_init(&pSink->info);
    pSink->uHandle = 0;
    // Must agree with the default declared for force-aspect-ratio, which GObject only reports and
    // does not apply, as the property is not a construct one.
    new (&pSink->bKeepAspect) std::atomic<bool>(true);
}

void veltrane_scaled_video_sink_class_init(VeltraneScaledVideoSinkClass* pClass)
{
    GObjectClass* pObjectClass = G_OBJECT_CLASS(pClass);
    pObjectClass->set_property = SetProperty;
    pObjectClass->get_property = GetProperty;
    pObjectClass->finalize = Finalize;
    // The static-strings flag makes GObject keep the pointers it is given, so names and texts
    // passed with it must be literals or live as long.
    const auto readOnly = GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        pObjectClass, kPropForceAspectRatio,
        g_param_spec_boolean("force-aspect-ratio", "Force aspect ratio",
                             "Keep the picture's shape, with black borders, instead of stretching it", TRUE,
                             GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    const auto installCounter = [&](guint nId, const char* pszName, const char* pszNick, const char* pszBlurb) {
        g_object_class_install_property(pObjectClass, nId,
                                        g_param_spec_int(pszName, pszNick, pszBlurb, 0, G_MAXINT, 0, readOnly));
    };
    installCounter(kPropShmSegments, "shm-segments", "Shared-memory segments", "Segments made for frames");
    installCounter(kPropRedraws, "redraws", "Redraws", "Last frames drawn again for exposes and resizes");
    installCounter(kPropSharedFrames, "shared-frames", "Shared frames", "Buffers in shared memory that exist now");
    installCounter(kPropSharedFramesShown, "shared-frames-shown", "Shared frames shown",
                   "Frames shown from shared memory without a copy");

    GstElementClass* pElementClass = GST_ELEMENT_CLASS(pClass);
    pElementClass->change_state = ChangeState;
    gst_element_class_set_static_metadata(pElementClass, "Scaling X video sink", "Sink/Video",
                                          "Shows frames at their own size, scaled by the X server", "Veltrane Media");
    // The template belongs to the class and exists before any display is opened, so it names both
    // layouts; GetCaps narrows them for each sink.
    GstCaps* pTemplateCaps = FrameCaps("{ BGRx, xRGB }");
    gst_element_class_add_pad_template(pElementClass,
                                       gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, pTemplateCaps));
    gst_caps_unref(pTemplateCaps);

    GST_BASE_SINK_CLASS(pClass)->get_caps = GetCaps;
    GST_BASE_SINK_CLASS(pClass)->propose_allocation = ProposeAllocation;
    GstVideoSinkClass* pVideoSinkClass = GST_VIDEO_SINK_CLASS(pClass);
    pVideoSinkClass->set_info = SetInfo;
    pVideoSinkClass->show_frame = ShowFrame;
}

}  // namespace

bool RegisterScaledVideoSink()
{
    // The static makes registration happen once even with several threads calling, and later calls
    // return the first result, a failure included. Rank NONE keeps automatic plugging from
    // choosing this sink: it has to be asked for by name.
    static const bool bRegistered =
        gst_element_register(nullptr, kScaledVideoSinkFactory, GST_RANK_NONE, veltrane_scaled_video_sink_get_type()) != FALSE;
    return bRegistered;
}

bool ScaledVideoSinkUsable()
{
    return CXRenderOutput::DisplayIsUsable(nullptr);
}
