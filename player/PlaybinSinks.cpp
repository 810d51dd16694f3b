#include "PlaybinSinks.h"

#include "ScaledVideoSink.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// An element or bin from a gst-launch description; null when it does not parse.
// Several elements go into a plain bin: parsed without PLACE_IN_BIN they would
// form a pipeline, which offers the system clock, and being upstream of the
// audio sink it would win the pipeline's choice of clock over the sink's own.
GstElement* ParseSink(const char* pszDescription)
{
    GError* pError = nullptr;
    const auto eFlags = static_cast<GstParseFlags>(GST_PARSE_FLAG_NO_SINGLE_ELEMENT_BINS | GST_PARSE_FLAG_PLACE_IN_BIN);
    GstElement* pSink = gst_parse_bin_from_description_full(pszDescription, TRUE, nullptr, eFlags, &pError);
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

// What a sink is made from: a gst-launch description, or nothing (a fakesink).
using SinkChoice = std::optional<std::string>;

GstElement* MakeChosen(const SinkChoice& choice)
{
    return choice ? Owned(ParseSink(choice->c_str())) : MakeFakeSink();
}

// The description named by the environment when its sink opens, else none.
std::optional<std::string> UsableFromEnvironment(const char* pszVariable)
{
    const char* pszDescription = std::getenv(pszVariable);
    if (pszDescription == nullptr || *pszDescription == '\0')
        return std::nullopt;
    if (GstElement* pSink = IfUsable(Owned(ParseSink(pszDescription)))) {
        gst_object_unref(pSink);
        return std::string(pszDescription);
    }
    return std::nullopt;
}

SinkChoice ChooseVideoSink(bool bOverlay)
{
    if (auto description = UsableFromEnvironment("VELTRANE_VIDEOSINK"))
        return description;
    if (bOverlay) {
        // Ours scales on the X server, so that resizing the window changes
        // nothing upstream; it needs RENDER and shared memory.
        if (ScaledVideoSinkUsable())
            return std::string(kScaledVideoSinkFactory);
        // The X video extension where the server has it, plain X images otherwise.
        for (const char* pszFactory : {"xvimagesink", "ximagesink"}) {
            if (GstElement* pSink = IfUsable(Owned(gst_element_factory_make(pszFactory, nullptr)))) {
                gst_object_unref(pSink);
                return std::string(pszFactory);
            }
        }
    }
    return std::nullopt;
}

SinkChoice ChooseAudioSink()
{
    if (auto description = UsableFromEnvironment("VELTRANE_AUDIOSINK"))
        return description;
    // Tries the sound servers and devices when the pipeline starts and falls
    // back to a synchronised fakesink by itself, so video plays without sound.
    if (GstElementFactory* pFactory = gst_element_factory_find("autoaudiosink")) {
        gst_object_unref(pFactory);
        return std::string("autoaudiosink");
    }
    return std::nullopt;
}

}  // namespace

// Each file gets sinks of its own; what works is found out once for each
// setting of the environment, not for every file. GUI thread only.
GstElement* MakePlayerVideoSink(bool bOverlay)
{
    struct Cached {
        std::optional<std::string> key;
        SinkChoice choice;
    };
    static Cached cached[2];
    // Before the environment is read, so that it may name ours too.
    RegisterScaledVideoSink();
    Cached& c = cached[bOverlay ? 1 : 0];
    const char* pszVariable = std::getenv("VELTRANE_VIDEOSINK");
    const std::string strKey = pszVariable != nullptr ? pszVariable : "";
    if (c.key != strKey) {
        c.choice = ChooseVideoSink(bOverlay);
        c.key = strKey;
    }
    return MakeChosen(c.choice);
}

GstElement* MakePlayerAudioSink()
{
    static std::optional<std::string> key;
    static SinkChoice choice;
    const char* pszVariable = std::getenv("VELTRANE_AUDIOSINK");
    const std::string strKey = pszVariable != nullptr ? pszVariable : "";
    if (key != strKey) {
        choice = ChooseAudioSink();
        key = strKey;
    }
    return MakeChosen(choice);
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
