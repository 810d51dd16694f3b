#include "RateRequestBin.h"

namespace {

struct RateRequestBin {
    GstBin parent;
    RateRequestHandler pHandler;
    gpointer pData;
    GMutex syncLock;
    GQueue pendingSync;     // sync-time events not yet delivered, oldest first
    gboolean bDelivering;   // a delivery is queued or running
};

struct RateRequestBinClass {
    GstBinClass parent_class;
};

GType RateRequestBinType();
gpointer g_pParentClass = nullptr;

void HandleMessage(GstBin* pBin, GstMessage* pMessage)
{
    auto* pSelf = reinterpret_cast<RateRequestBin*>(pBin);
    if (GST_MESSAGE_TYPE(pMessage) == GST_MESSAGE_INSTANT_RATE_REQUEST && pSelf->pHandler != nullptr) {
        pSelf->pHandler(GST_ELEMENT(pBin), pMessage, pSelf->pData);
        return;
    }
    GST_BIN_CLASS(g_pParentClass)->handle_message(pBin, pMessage);
}

// Off the caller's thread, every event in turn: a sink adds up the time
// each rate held from one event to the next, so none may be left out.
void DeliverSyncTimes(GstElement* pElement, gpointer)
{
    auto* pSelf = reinterpret_cast<RateRequestBin*>(pElement);
    for (;;) {
        g_mutex_lock(&pSelf->syncLock);
        auto* pEvent = static_cast<GstEvent*>(g_queue_pop_head(&pSelf->pendingSync));
        if (pEvent == nullptr)
            pSelf->bDelivering = FALSE;
        g_mutex_unlock(&pSelf->syncLock);
        if (pEvent == nullptr)
            return;
        GST_ELEMENT_CLASS(g_pParentClass)->send_event(pElement, pEvent);
    }
}

// A sink takes the pipeline's sync-time event under the lock it renders
// under, and an audio sink renders by waiting for room in its device's
// buffer: while the sound server has not started the stream (more than a
// second on some servers) the pipeline, and the rate changes queued behind
// it, would wait as long. The sink gets the event as soon as it can instead,
// and the pipeline goes on at once; the other sinks have theirs meanwhile.
gboolean SendEvent(GstElement* pElement, GstEvent* pEvent)
{
    if (GST_EVENT_TYPE(pEvent) != GST_EVENT_INSTANT_RATE_SYNC_TIME)
        return GST_ELEMENT_CLASS(g_pParentClass)->send_event(pElement, pEvent);
    auto* pSelf = reinterpret_cast<RateRequestBin*>(pElement);
    g_mutex_lock(&pSelf->syncLock);
    g_queue_push_tail(&pSelf->pendingSync, pEvent);
    const bool bStart = !pSelf->bDelivering;
    pSelf->bDelivering = TRUE;
    g_mutex_unlock(&pSelf->syncLock);
    if (bStart)
        gst_element_call_async(pElement, DeliverSyncTimes, nullptr, nullptr);
    return TRUE;
}

void Finalize(GObject* pObject)
{
    auto* pSelf = reinterpret_cast<RateRequestBin*>(pObject);
    g_queue_clear_full(&pSelf->pendingSync, reinterpret_cast<GDestroyNotify>(gst_mini_object_unref));
    g_mutex_clear(&pSelf->syncLock);
    G_OBJECT_CLASS(g_pParentClass)->finalize(pObject);
}

void InstanceInit(GTypeInstance* pInstance, gpointer)
{
    auto* pSelf = reinterpret_cast<RateRequestBin*>(pInstance);
    g_mutex_init(&pSelf->syncLock);
    g_queue_init(&pSelf->pendingSync);
}

void ClassInit(gpointer pClass, gpointer)
{
    g_pParentClass = g_type_class_peek_parent(pClass);
    G_OBJECT_CLASS(pClass)->finalize = Finalize;
    GST_ELEMENT_CLASS(pClass)->send_event = SendEvent;
    GST_BIN_CLASS(pClass)->handle_message = HandleMessage;
}

GType RateRequestBinType()
{
    static const GType type = [] {
        const GTypeInfo info = {sizeof(RateRequestBinClass), nullptr, nullptr, ClassInit, nullptr, nullptr,
                                sizeof(RateRequestBin), 0, InstanceInit, nullptr};
        return g_type_register_static(GST_TYPE_BIN, "VeltraneRateRequestBin", &info, GTypeFlags(0));
    }();
    return type;
}

}  // namespace

GstElement* MakeRateRequestBin(GstElement* pSink, RateRequestHandler pHandler, gpointer pData)
{
    auto* pBin = static_cast<RateRequestBin*>(g_object_new(RateRequestBinType(), nullptr));
    gst_object_ref_sink(pBin);
    pBin->pHandler = pHandler;
    pBin->pData = pData;
    gst_bin_add(GST_BIN(pBin), pSink);  // takes the floating or the full reference
    gst_object_unref(pSink);            // the bin holds its own now
    GstPad* pPad = gst_element_get_static_pad(pSink, "sink");
    if (pPad != nullptr) {
        gst_element_add_pad(GST_ELEMENT(pBin), gst_ghost_pad_new("sink", pPad));
        gst_object_unref(pPad);
    }
    return GST_ELEMENT(pBin);
}

void PassRateRequestOn(GstElement* pBin, GstMessage* pRequest)
{
    GST_BIN_CLASS(g_pParentClass)->handle_message(GST_BIN(pBin), pRequest);
}
