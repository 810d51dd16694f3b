#include "LazySinkBin.h"

namespace {

struct LazySinkBin {
    GstBin parent;
    std::function<GstElement*()>* pMake;  // until the sink is made
    GstElement* pFront;                   // not a reference: the bin holds it
};

struct LazySinkBinClass {
    GstBinClass parent_class;
};

gpointer g_pParentClass = nullptr;

// Under the state lock, before the bin takes its children to PAUSED.
bool MakeSink(LazySinkBin* pSelf)
{
    if (pSelf->pMake == nullptr)
        return true;
    GstElement* pSink = (*pSelf->pMake)();
    delete pSelf->pMake;
    pSelf->pMake = nullptr;
    if (pSink == nullptr)
        return false;
    gst_bin_add(GST_BIN(pSelf), pSink);  // a reference of the bin's own
    gst_object_unref(pSink);
    // The front is READY here; so is the sink once it has its place.
    return gst_element_link(pSelf->pFront, pSink) && gst_element_sync_state_with_parent(pSink);
}

GstStateChangeReturn ChangeState(GstElement* pElement, GstStateChange eTransition)
{
    auto* pSelf = reinterpret_cast<LazySinkBin*>(pElement);
    if (eTransition == GST_STATE_CHANGE_READY_TO_PAUSED && !MakeSink(pSelf))
        return GST_STATE_CHANGE_FAILURE;
    return GST_ELEMENT_CLASS(g_pParentClass)->change_state(pElement, eTransition);
}

void Finalize(GObject* pObject)
{
    auto* pSelf = reinterpret_cast<LazySinkBin*>(pObject);
    delete pSelf->pMake;
    G_OBJECT_CLASS(g_pParentClass)->finalize(pObject);
}

void InstanceInit(GTypeInstance* pInstance, gpointer)
{
    auto* pSelf = reinterpret_cast<LazySinkBin*>(pInstance);
    pSelf->pMake = nullptr;
    pSelf->pFront = nullptr;
    GST_OBJECT_FLAG_SET(pSelf, GST_ELEMENT_FLAG_SINK);
}

void ClassInit(gpointer pClass, gpointer)
{
    g_pParentClass = g_type_class_peek_parent(pClass);
    G_OBJECT_CLASS(pClass)->finalize = Finalize;
    GST_ELEMENT_CLASS(pClass)->change_state = ChangeState;
}

GType LazySinkBinType()
{
    static const GType type = [] {
        const GTypeInfo info = {sizeof(LazySinkBinClass), nullptr, nullptr, ClassInit, nullptr, nullptr,
                                sizeof(LazySinkBin), 0, InstanceInit, nullptr};
        return g_type_register_static(GST_TYPE_BIN, "VeltraneLazySinkBin", &info, GTypeFlags(0));
    }();
    return type;
}

}  // namespace

GstElement* MakeLazySinkBin(GstElement* pFront, std::function<GstElement*()> make)
{
    auto* pSelf = static_cast<LazySinkBin*>(g_object_new(LazySinkBinType(), nullptr));
    gst_object_ref_sink(pSelf);
    pSelf->pMake = new std::function<GstElement*()>(std::move(make));
    pSelf->pFront = pFront;
    gst_bin_add(GST_BIN(pSelf), pFront);
    gst_object_unref(pFront);
    GstPad* pPad = gst_element_get_static_pad(pFront, "sink");
    gst_element_add_pad(GST_ELEMENT(pSelf), gst_ghost_pad_new("sink", pPad));
    gst_object_unref(pPad);
    return GST_ELEMENT(pSelf);
}
