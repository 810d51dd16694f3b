#include "PlaybinSinks.h"

#include "EventLog.h"
#include "ScaledVideoSink.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Which socket file is there: a server that starts makes a new one and one
// that ends removes it, so this changes exactly when the server may have.
std::string SocketIdentity(const std::string& strPath)
{
    struct stat info {};
    if (strPath.empty() || ::stat(strPath.c_str(), &info) != 0)
        return strPath + "\n-";
    return strPath + "\n" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":"
         + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

// Sinks of the sound library ALSA (GStreamer's own, and OpenAL's, which
// reaches ALSA too). Where the machine has no sound card and no ALSA
// configuration that could point elsewhere, opening them can only fail, and
// the library says so on stderr: they are not tried.
bool IsAlsaBacked(const char* pszFactory)
{
    return std::strcmp(pszFactory, "alsasink") == 0 || std::strcmp(pszFactory, "openalsink") == 0;
}

bool AlsaMayPlay()
{
    namespace fs = std::filesystem;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/dev/snd", error)) {
        const std::string strName = entry.path().filename().string();
        if (strName.starts_with("pcm") && strName.ends_with("p"))
            return true;
    }
    const char* pszHome = std::getenv("HOME");
    const std::string strUserConfig = pszHome != nullptr ? std::string(pszHome) + "/.asoundrc" : std::string();
    return fs::exists("/etc/asound.conf", error) || (!strUserConfig.empty() && fs::exists(strUserConfig, error));
}

// The sound devices' sinks in the order the automatic sink would try them
// (rank, then name), without the sound server's (asked for apart) and
// without the automatic and fake ones.
std::vector<std::string> DeviceSinkFactories()
{
    std::vector<std::string> factories;
    GList* pList = gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_SINK | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, GST_RANK_MARGINAL);
    pList = g_list_sort(pList, gst_plugin_feature_rank_compare_func);
    const bool bAlsa = AlsaMayPlay();
    for (GList* p = pList; p != nullptr; p = p->next) {
        const char* pszName = GST_OBJECT_NAME(p->data);
        const char* pszKlass = gst_element_factory_get_metadata(GST_ELEMENT_FACTORY(p->data), GST_ELEMENT_METADATA_KLASS);
        const bool bAutomatic = pszKlass != nullptr && std::strstr(pszKlass, "Bin") != nullptr;
        if (std::strcmp(pszName, "pulsesink") == 0 || bAutomatic || std::strstr(pszName, "fake") != nullptr
            || (!bAlsa && IsAlsaBacked(pszName)))
            continue;
        factories.emplace_back(pszName);
    }
    gst_plugin_feature_list_free(pList);
    return factories;
}

constexpr const char kSilentSink[] = "fakesink sync=true";

struct AudioChoice {
    std::string strDescription;
    AudioOutputKind eKind = AudioOutputKind::Silent;
};

std::atomic<int> g_nAudioProbes{0};

AudioChoice ChooseAudioSink(const std::string& strServerSocket)
{
    ++g_nAudioProbes;
    if (auto description = UsableFromEnvironment("VELTRANE_AUDIOSINK"))
        return {*description, AudioOutputKind::Environment};
    // Straight to the running sound server: the automatic sink would try
    // each output in turn, for every file.
    if (GstElementFactory* pFactory = Listening(strServerSocket) ? gst_element_factory_find("pulsesink") : nullptr) {
        gst_object_unref(pFactory);
        return {"pulsesink", AudioOutputKind::SoundServer};
    }
    // Each device's sink once, here, not at every file's start.
    for (const std::string& strFactory : DeviceSinkFactories()) {
        if (GstElement* pSink = IfUsable(Owned(gst_element_factory_make(strFactory.c_str(), nullptr)))) {
            gst_object_unref(pSink);
            return {strFactory, AudioOutputKind::Device};
        }
    }
    // Nothing to play to: a sink that keeps the pipeline's clock, so that
    // files play on, silent.
    return {kSilentSink, AudioOutputKind::Silent};
}

std::mutex g_audioMutex;
std::optional<std::string> g_audioKey;  // guarded by g_audioMutex
AudioChoice g_audioChoice;               // guarded by g_audioMutex
std::function<void(const std::string&)> g_silentListener;  // guarded by g_audioMutex
bool g_bSilentTold = false;              // guarded by g_audioMutex

}  // namespace

// Each file gets sinks of its own; what works is found out once for each
// setting of the environment, not for every file.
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

AudioOutput CurrentAudioOutput()
{
    const char* pszVariable = std::getenv("VELTRANE_AUDIOSINK");
    const std::string strSocket = SoundServerSocket();
    // Looked at for every file without opening any output (one local
    // connect tells a live server from the socket a dead one left): the
    // choice is made again only when the environment's sink or the server
    // has changed.
    const std::string strKey = (pszVariable != nullptr ? pszVariable : "") + std::string("\n") + SocketIdentity(strSocket)
                             + (Listening(strSocket) ? "\n+" : "\n-");
    std::optional<std::function<void(const std::string&)>> tell;  // set when silence is to be told
    AudioOutput output;
    {
        std::lock_guard lock(g_audioMutex);
        if (g_audioKey != strKey) {
            g_audioChoice = ChooseAudioSink(strSocket);
            g_audioKey = strKey;
            if (g_audioChoice.eKind != AudioOutputKind::Silent)
                g_bSilentTold = false;  // told again should it happen again
            else if (!g_bSilentTold) {
                g_bSilentTold = true;
                tell = g_silentListener;
            }
        }
        output = {g_audioChoice.strDescription, g_audioChoice.eKind};
    }
    if (tell) {
        LogEvent(LogLevel::Warning, kNoSoundOutputText);
        if (*tell)
            (*tell)(kNoSoundOutputText);
    }
    return output;
}

void SetSilentOutputListener(std::function<void(const std::string&)> listener)
{
    std::lock_guard lock(g_audioMutex);
    g_silentListener = std::move(listener);
}

namespace {
std::atomic<int> g_nAudioSinksMade{0};
}

GstElement* MakePlayerAudioSink()
{
    ++g_nAudioSinksMade;
    return MakeChosen(CurrentAudioOutput().strDescription);
}

int AudioOutputProbes()
{
    return g_nAudioProbes.load();
}

int AudioSinksMade()
{
    return g_nAudioSinksMade.load();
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
