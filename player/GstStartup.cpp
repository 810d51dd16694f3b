#include "GstStartup.h"

#include "MallocArenas.h"

#include <gst/gst.h>

#include <future>
#include <mutex>

namespace {

std::once_flag g_started;
std::shared_future<bool> g_initialised;  // valid once g_started has run

bool Initialise()
{
    return gst_init_check(nullptr, nullptr, nullptr) != FALSE;
}

void Start(std::launch ePolicy)
{
    std::call_once(g_started, [ePolicy] {
        LimitMallocArenas();
        g_initialised = std::async(ePolicy, Initialise).share();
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
