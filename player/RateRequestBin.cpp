#include "RateRequestBin.h"

namespace {

struct RateRequestBin {
    GstBin parent;
    RateRequestHandler pHandler;
    gpointer pData;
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

void ClassInit(gpointer pClass, gpointer)
{
    g_pParentClass = g_type_class_peek_parent(pClass);
    GST_BIN_CLASS(pClass)->handle_message = HandleMessage;
}

GType RateRequestBinType()
{
    static const GType type = [] {
        const GTypeInfo info = {sizeof(RateRequestBinClass), nullptr, nullptr, ClassInit, nullptr, nullptr,
                                sizeof(RateRequestBin), 0, nullptr, nullptr};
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
