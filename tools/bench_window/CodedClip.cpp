/*
 * Generates a video whose vertical stripes spell each frame's number, and turns measured stripe
 * brightness back into that number. WriteCodedClip pushes raw I420 frames one by one into a
 * GStreamer pipeline, then waits until the file is finished. DecodeStripes works alone on
 * brightness values. The two are tied by the stripe layout and the luma levels, so a change to
 * either concerns both.
 */
#include "CodedClip.h"

#include <gst/gst.h>

#include <cstring>
#include <vector>

namespace {

// Expanded from video-range luma to RGB, 235 becomes 255 and 96 about 93, so kLevelThreshold falls
// near the middle.
constexpr guint8 kLumaOne = 235;
constexpr guint8 kLumaZero = 96;
constexpr int kLevelThreshold = 170;  // between the two stripes as shown in RGB

}  // namespace

bool WriteCodedClip(const std::string& strPath, int nWidth, int nHeight, int nFps, int nFrames,
                    std::string* pstrError)
{
    gst_init(nullptr, nullptr);
    const std::string strPipeline = "appsrc name=src format=time caps=video/x-raw,format=I420,width="
                                  + std::to_string(nWidth) + ",height=" + std::to_string(nHeight)
                                  + ",framerate=" + std::to_string(nFps)
                                  + "/1 ! vp8enc deadline=1 cpu-used=8 target-bitrate=2000000 keyframe-max-dist=30"
                                    " ! webmmux ! filesink location=\""
                                  + strPath + "\"";
    GError* pError = nullptr;
    GstElement* pPipeline = gst_parse_launch(strPipeline.c_str(), &pError);
    if (pError != nullptr) {
        *pstrError = pError->message;
        g_error_free(pError);
        if (pPipeline != nullptr)
            gst_object_unref(pPipeline);
        return false;
    }
    GstElement* pSource = gst_bin_get_by_name(GST_BIN(pPipeline), "src");
    gst_element_set_state(pPipeline, GST_STATE_PLAYING);

    const size_t nLuma = size_t(nWidth) * size_t(nHeight);
    const size_t nChroma = size_t(nWidth / 2) * size_t(nHeight / 2);
    std::vector<guint8> row(static_cast<size_t>(nWidth));
    for (int nFrame = 0; nFrame < nFrames; ++nFrame) {
        for (int x = 0; x < nWidth; ++x) {
            const int nStripe = x * kCodeStripes / nWidth;
            // For frame 5, stripes 9 and 11 (bits 2 and 0) are bright, and so are all the check
            // stripes but 21 and 23. Numbers wrap at 4096.
            const int nBit = nStripe < kCodeBits ? (nFrame >> (kCodeBits - 1 - nStripe)) & 1
                                                 : !((nFrame >> (2 * kCodeBits - 1 - nStripe)) & 1);
            row[size_t(x)] = nBit ? kLumaOne : kLumaZero;
        }
        GstBuffer* pBuffer = gst_buffer_new_allocate(nullptr, nLuma + 2 * nChroma, nullptr);
        GstMapInfo map;
        gst_buffer_map(pBuffer, &map, GST_MAP_WRITE);
        for (int y = 0; y < nHeight; ++y)
            std::memcpy(map.data + size_t(y) * size_t(nWidth), row.data(), row.size());
        std::memset(map.data + nLuma, 128, 2 * nChroma);
        gst_buffer_unmap(pBuffer, &map);
        // Scaling from the frame number keeps rounding from adding up: at 30 fps, frame 30 lands
        // on exactly one second.
        GST_BUFFER_PTS(pBuffer) = gst_util_uint64_scale(guint64(nFrame), GST_SECOND, guint64(nFps));
        GST_BUFFER_DURATION(pBuffer) = gst_util_uint64_scale(1, GST_SECOND, guint64(nFps));
        GstFlowReturn flow = GST_FLOW_OK;
        g_signal_emit_by_name(pSource, "push-buffer", pBuffer, &flow);
        // The push-buffer signal does not take over the caller's reference, so it is dropped here.
        gst_buffer_unref(pBuffer);
    }
    GstFlowReturn flow = GST_FLOW_OK;
    // The muxer completes the file at end of stream, so the pipeline must keep running until the
    // bus reports it.
    g_signal_emit_by_name(pSource, "end-of-stream", &flow);
    GstBus* pBus = gst_element_get_bus(pPipeline);
    GstMessage* pMessage = gst_bus_timed_pop_filtered(pBus, 120 * GST_SECOND,
                                                      GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    bool bOk = pMessage != nullptr && GST_MESSAGE_TYPE(pMessage) == GST_MESSAGE_EOS;
    if (!bOk)
        *pstrError = pMessage == nullptr ? "the encoder did not finish" : "the encoder failed";
    if (pMessage != nullptr)
        gst_message_unref(pMessage);
    gst_object_unref(pBus);
    gst_element_set_state(pPipeline, GST_STATE_NULL);
    gst_object_unref(pSource);
    gst_object_unref(pPipeline);
    return bOk;
}

int DecodeStripes(const int (&anLevels)[kCodeStripes])
{
    int nValue = 0, nCheck = 0;
    for (int i = 0; i < kCodeBits; ++i) {
        nValue = (nValue << 1) | (anLevels[i] > kLevelThreshold);
        nCheck = (nCheck << 1) | (anLevels[kCodeBits + i] > kLevelThreshold);
    }
    // For 5 the halves are 0x005 and 0xFFA, whose XOR is 0xFFF. An evenly bright or dark line
    // gives equal halves, XOR 0, and is rejected.
    return (nValue ^ nCheck) == (1 << kCodeBits) - 1 ? nValue : -1;
}
