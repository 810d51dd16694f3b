#include "GstStartup.h"

#include "MallocArenas.h"

#include <gst/gst.h>

#include <future>
#include <mutex>
#include <thread>

namespace {

std::once_flag g_started;
std::shared_future<bool> g_initialised;  // valid once g_started has run

// Joined at exit, so that no plugin is still loading while the process ends.
struct CJoinedThread : std::thread {
    using std::thread::operator=;
    ~CJoinedThread()
    {
        if (joinable())
            join();
    }
};
CJoinedThread g_preloader;

// What every file start loads, whatever the file, in the order it is needed:
// playbin and the sinks and filters made with it, then the type finders and
// the elements of the output chains. A plugin loads under a lock of
// GStreamer's, so the order keeps the first file from waiting on the rest.
constexpr const char* kEveryFilesPlugins[] = {
    "playback",    "coreelements", "xvimagesink",   "ximagesink",  "audioconvert",      "audiofx",
    "typefindfunctions", "pulseaudio", "autodetect", "videofilter", "videoconvertscale", "deinterlace",
    "volume",      "audioresample",
};

bool Initialise()
{
    return gst_init_check(nullptr, nullptr, nullptr) != FALSE;
}

void Preload()
{
    for (const char* pszName : kEveryFilesPlugins)
        if (GstPlugin* pPlugin = gst_plugin_load_by_name(pszName))
            gst_object_unref(pPlugin);
}

void Start(std::launch ePolicy)
{
    std::call_once(g_started, [ePolicy] {
        LimitMallocArenas();
        if (ePolicy == std::launch::deferred) {
            g_initialised = std::async(ePolicy, Initialise).share();
            return;
        }
        // Ready once initialised; the plugins then load on the same thread
        // while the first file is being set up, instead of on its way.
        std::promise<bool> initialised;
        g_initialised = initialised.get_future().share();
        g_preloader = std::thread([initialised = std::move(initialised)]() mutable {
            const bool bInitialised = Initialise();
            initialised.set_value(bInitialised);
            if (bInitialised)
                Preload();
        });
    });
}

}  // namespace

void StartGStreamerInit()
{
    Start(std::launch::async);
}

bool WaitForGStreamerInit()
{
    // Nobody started it: done here, on the caller's thread, on the first wait.
    Start(std::launch::deferred);
    return g_initialised.get();
}
