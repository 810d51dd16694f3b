#include "FrameLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;

FILE* LogFile()
{
    static FILE* pFile = [] {
        const char* pszPath = std::getenv("VELTRANE_FRAME_LOG");
        return pszPath != nullptr && *pszPath != '\0' ? std::fopen(pszPath, "a") : nullptr;
    }();
    return pFile;
}

// On the sink's streaming thread, once the frame's time has come.
void OnHandoff(GstElement* pSink, GstBuffer* pBuffer, GstPad*, gpointer pData)
{
    GstClock* pClock = gst_element_get_clock(pSink);
    if (pClock == nullptr)
        return;
    const GstClockTime nNow = gst_clock_get_time(pClock);
    gst_object_unref(pClock);
    std::lock_guard lock(g_mutex);
    std::fprintf(LogFile(), "%s %llu %llu\n", static_cast<const char*>(pData),
                 static_cast<unsigned long long>(GST_BUFFER_PTS(pBuffer)), static_cast<unsigned long long>(nNow));
    std::fflush(LogFile());
}

}  // namespace

void AttachFrameLog(GstElement* pAdded, GstElement* pPlaybin)
{
    if (LogFile() == nullptr)
        return;
    // The sink arrives inside the bin that wraps it.
    GstElement* pElement = GST_IS_BIN(pAdded) ? gst_bin_get_by_name(GST_BIN(pAdded), "veltrane-frames")
                         : std::strcmp(GST_OBJECT_NAME(pAdded), "veltrane-frames") == 0 ? GST_ELEMENT(gst_object_ref(pAdded))
                                                                                        : nullptr;
    if (pElement == nullptr)
        return;
    const bool bUsable = g_object_class_find_property(G_OBJECT_GET_CLASS(pElement), "signal-handoffs") != nullptr
                      && g_object_get_data(G_OBJECT(pElement), "veltrane-frame-log") == nullptr;
    if (!bUsable) {
        gst_object_unref(pElement);
        return;
    }
    g_object_set_data(G_OBJECT(pElement), "veltrane-frame-log", pElement);
    gchar* pszUri = nullptr;
    g_object_get(pPlaybin, "current-uri", &pszUri, nullptr);
    if (pszUri == nullptr)
        g_object_get(pPlaybin, "uri", &pszUri, nullptr);
    const std::string strUri = pszUri != nullptr ? pszUri : "";
    g_free(pszUri);
    // The name lives as long as the sink.
    gchar* pszName = g_strdup(strUri.substr(strUri.find_last_of('/') + 1).c_str());
    g_object_set(pElement, "signal-handoffs", TRUE, nullptr);
    g_signal_connect_data(pElement, "handoff", G_CALLBACK(OnHandoff), pszName,
                          [](gpointer p, GClosure*) { g_free(p); }, GConnectFlags(0));
    gst_object_unref(pElement);
}
