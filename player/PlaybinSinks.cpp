#include "PlaybinSinks.h"

#include "ScaledVideoSink.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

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

// The local socket of the sound server the environment names (PulseAudio's,
// which PipeWire serves too), or "" when it names none or a remote one.
std::string SoundServerSocket()
{
    const char* pszServer = std::getenv("PULSE_SERVER");
    if (pszServer != nullptr && *pszServer != '\0') {
        const std::string_view server(pszServer);
        if (server.starts_with("unix:"))
            return std::string(server.substr(5));
        return server.front() == '/' ? std::string(server) : std::string();
    }
    const char* pszRuntime = std::getenv("XDG_RUNTIME_DIR");
    return pszRuntime != nullptr && *pszRuntime != '\0' ? std::string(pszRuntime) + "/pulse/native" : std::string();
}

// A server accepts connections there (a socket file may outlive its server).
bool Listening(const std::string& strPath)
{
    sockaddr_un address{};
    if (strPath.empty() || strPath.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, strPath.c_str(), strPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // A full backlog is still a server.
    const bool bListening = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
                         || errno == EAGAIN;
    ::close(fd);
    return bListening;
}

// The environment's sound server is running.
bool HasSoundServer()
{
    return Listening(SoundServerSocket());
}

SinkChoice ChooseAudioSink(bool bSoundServer)
{
    if (auto description = UsableFromEnvironment("VELTRANE_AUDIOSINK"))
        return description;
    // Straight to the running sound server: autoaudiosink would try each
    // output in turn (when none answers, six of them, for tens of milliseconds).
    if (GstElementFactory* pFactory = bSoundServer ? gst_element_factory_find("pulsesink") : nullptr) {
        gst_object_unref(pFactory);
        return std::string("pulsesink");
    }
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
    // Asked again for every file (one local connect): a server that has
    // gone is no longer chosen.
    const bool bSoundServer = HasSoundServer();
    const std::string strKey = (pszVariable != nullptr ? pszVariable : "") + std::string(bSoundServer ? "\n+" : "\n-");
    if (key != strKey) {
        choice = ChooseAudioSink(bSoundServer);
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
