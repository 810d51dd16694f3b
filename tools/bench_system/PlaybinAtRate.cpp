// playbin_at_rate: the reference for the client playing at a rate other than
// 1. A plain playbin, as gst-launch-1.0 makes it, that once prerolled seeks
// to the start at RATE and plays, looping at the end with the same seek.
//
//   playbin_at_rate URI RATE VIDEO_SINK AUDIO_SINK     (sinks in gst-launch syntax)
//
// Prints "playing" once the seek is made; ends on an error or SIGTERM.
#include <gst/gst.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

volatile std::sig_atomic_t g_bStop = 0;

GstElement* Sink(const char* pszDescription)
{
    GError* pError = nullptr;
    GstElement* pSink = gst_parse_bin_from_description(pszDescription, TRUE, &pError);
    if (pSink == nullptr) {
        std::fprintf(stderr, "playbin_at_rate: %s: %s\n", pszDescription, pError != nullptr ? pError->message : "?");
        g_clear_error(&pError);
    }
    return pSink;
}

bool SeekToStart(GstElement* pPlaybin, double dRate)
{
    return gst_element_seek(pPlaybin, dRate, GST_FORMAT_TIME,
                            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                            GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
}

}  // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    const double dRate = argc == 5 ? std::strtod(argv[2], nullptr) : 0.0;
    if (argc != 5 || !(dRate > 0)) {
        std::fprintf(stderr, "usage: playbin_at_rate URI RATE VIDEO_SINK AUDIO_SINK\n");
        return 2;
    }
    std::signal(SIGTERM, [](int) { g_bStop = 1; });
    std::signal(SIGINT, [](int) { g_bStop = 1; });

    GstElement* pPlaybin = gst_element_factory_make("playbin", nullptr);
    GstElement* pVideoSink = Sink(argv[3]);
    GstElement* pAudioSink = Sink(argv[4]);
    if (pPlaybin == nullptr || pVideoSink == nullptr || pAudioSink == nullptr)
        return 1;
    g_object_set(pPlaybin, "uri", argv[1], "video-sink", pVideoSink, "audio-sink", pAudioSink, nullptr);
    gst_element_set_state(pPlaybin, GST_STATE_PAUSED);

    GstBus* pBus = gst_element_get_bus(pPlaybin);
    bool bPlaying = false;
    bool bFailed = false;
    // The bus is read in slices so that SIGTERM ends the loop.
    while (!g_bStop && !bFailed) {
        GstMessage* pMessage = gst_bus_timed_pop_filtered(
            pBus, 100 * GST_MSECOND,
            static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (pMessage == nullptr)
            continue;
        switch (GST_MESSAGE_TYPE(pMessage)) {
        case GST_MESSAGE_ASYNC_DONE:
            if (!bPlaying) {
                bPlaying = true;
                bFailed = !SeekToStart(pPlaybin, dRate)
                    || gst_element_set_state(pPlaybin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE;
                std::printf("playing\n");
                std::fflush(stdout);
            }
            break;
        case GST_MESSAGE_EOS:
            bFailed = !SeekToStart(pPlaybin, dRate);
            break;
        default: {
            GError* pError = nullptr;
            gst_message_parse_error(pMessage, &pError, nullptr);
            std::fprintf(stderr, "playbin_at_rate: %s\n", pError != nullptr ? pError->message : "error");
            g_clear_error(&pError);
            bFailed = true;
            break;
        }
        }
        gst_message_unref(pMessage);
    }
    gst_object_unref(pBus);
    gst_element_set_state(pPlaybin, GST_STATE_NULL);
    gst_object_unref(pPlaybin);
    return bFailed ? 1 : 0;
}
