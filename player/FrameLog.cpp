#include "FrameLog.h"

#include <gst/base/gstbasesink.h>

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

// The clock time a sink waits for before it presents pBuffer, as the base
// sink reckons it: the buffer's running time (by its decoding timestamp
// first) in the sink's segment, plus the base time, the latency and the
// offset, less the render delay. Called where the sink renders, after the
// wait, while its segment is the one the wait used.
GstClockTime DueTime(GstBaseSink* pSink, GstBuffer* pBuffer)
{
    const GstClockTime nTimestamp = GST_BUFFER_DTS_IS_VALID(pBuffer) ? GST_BUFFER_DTS(pBuffer) : GST_BUFFER_PTS(pBuffer);
    GST_OBJECT_LOCK(pSink);
    const GstClockTime nRunning = gst_segment_to_running_time(&pSink->segment, GST_FORMAT_TIME, nTimestamp);
    GST_OBJECT_UNLOCK(pSink);
    if (!GST_CLOCK_TIME_IS_VALID(nRunning))
        return GST_CLOCK_TIME_NONE;
    const GstClockTimeDiff nTime = GstClockTimeDiff(nRunning + gst_element_get_base_time(GST_ELEMENT(pSink))
                                                    + gst_base_sink_get_latency(pSink))
                                 + gst_base_sink_get_ts_offset(pSink) - GstClockTimeDiff(gst_base_sink_get_render_delay(pSink));
    return nTime > 0 ? GstClockTime(nTime) : 0;
}

// On the sink's streaming thread, once the frame's time has come.
void OnHandoff(GstElement* pSink, GstBuffer* pBuffer, GstPad*, gpointer pData)
{
    GstClock* pClock = gst_element_get_clock(pSink);
    if (pClock == nullptr)
        return;
    static GstClock* const pSystem = gst_system_clock_obtain();
    const GstClockTime nNow = gst_clock_get_time(pClock);
    const GstClockTime nSystem = gst_clock_get_time(pSystem);
    gst_object_unref(pClock);
    const GstClockTime nDue = GST_IS_BASE_SINK(pSink) ? DueTime(GST_BASE_SINK(pSink), pBuffer) : GST_CLOCK_TIME_NONE;
    const auto number = [](GstClockTime n) { return GST_CLOCK_TIME_IS_VALID(n) ? static_cast<unsigned long long>(n) : 0ULL; };
    std::lock_guard lock(g_mutex);
    std::fprintf(LogFile(), "%s %llu %llu %llu %llu\n", static_cast<const char*>(pData), number(GST_BUFFER_PTS(pBuffer)),
                 number(nNow), number(nDue), number(nSystem));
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
