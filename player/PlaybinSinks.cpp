#include "PlaybinSinks.h"

#include <cstdlib>

namespace {

// An element or bin from a gst-launch description; null when it does not parse.
GstElement* ParseSink(const char* pszDescription)
{
    GError* pError = nullptr;
    GstElement* pSink = gst_parse_bin_from_description_full(pszDescription, TRUE, nullptr,
                                                            GST_PARSE_FLAG_NO_SINGLE_ELEMENT_BINS, &pError);
    if (pError != nullptr) {
        g_error_free(pError);
        if (pSink != nullptr)
            gst_object_unref(gst_object_ref_sink(pSink));
        return nullptr;
    }
    return pSink;
}

// A full reference in place of a floating one.
GstElement* Owned(GstElement* pElement)
{
    if (pElement != nullptr)
        gst_object_ref_sink(pElement);
    return pElement;
}

// pSink (owned) when it can open its device, else null (pSink is released).
GstElement* IfUsable(GstElement* pSink)
{
    if (pSink == nullptr)
        return nullptr;
    const bool bUsable = gst_element_set_state(pSink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    gst_element_set_state(pSink, GST_STATE_NULL);
    if (!bUsable) {
        gst_object_unref(pSink);
        return nullptr;
    }
    return pSink;
}

GstElement* MakeFakeSink()
{
    GstElement* pSink = Owned(gst_element_factory_make("fakesink", nullptr));
    if (pSink != nullptr)
        g_object_set(pSink, "sync", TRUE, nullptr);
    return pSink;
}

GstElement* SinkFromEnvironment(const char* pszVariable)
{
    const char* pszDescription = std::getenv(pszVariable);
    if (pszDescription == nullptr || *pszDescription == '\0')
        return nullptr;
    return IfUsable(Owned(ParseSink(pszDescription)));
}

}  // namespace

GstElement* MakePlayerVideoSink(bool bOverlay)
{
    if (GstElement* pSink = SinkFromEnvironment("VELTRANE_VIDEOSINK"))
        return pSink;
    if (bOverlay) {
        // The X video extension where the server has it, plain X images otherwise.
        if (GstElement* pSink = IfUsable(Owned(gst_element_factory_make("xvimagesink", nullptr))))
            return pSink;
        if (GstElement* pSink = IfUsable(Owned(gst_element_factory_make("ximagesink", nullptr))))
            return pSink;
    }
    return MakeFakeSink();
}

GstElement* MakePlayerAudioSink()
{
    if (GstElement* pSink = SinkFromEnvironment("VELTRANE_AUDIOSINK"))
        return pSink;
    // Tries the sound servers and devices when the pipeline starts and falls
    // back to a synchronised fakesink by itself, so video plays without sound.
    if (GstElement* pSink = Owned(gst_element_factory_make("autoaudiosink", nullptr)))
        return pSink;
    return MakeFakeSink();
}

GstElement* MakeBalanceFilter(GstElement** ppPanorama)
{
    // The converter brings any channel layout to the stereo the panorama needs.
    GstElement* pFilter = Owned(ParseSink("audioconvert ! audiopanorama name=balance method=simple"));
    if (pFilter == nullptr)
        return nullptr;
    *ppPanorama = gst_bin_get_by_name(GST_BIN(pFilter), "balance");
    return pFilter;
}
