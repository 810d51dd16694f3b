/*
 * Makes media files, good and bad, for tests and hands out their paths. Description writes a
 * GStreamer pipeline as text, GenerateClip runs it until the file is finished, and TestClip does
 * this once per format and length, remembering the outcome. The other helpers write their file on
 * the first call and find it there on later ones; TruncatedClip cuts its file from a TestClip
 * result. Apart from a GenerateClip path, which the caller chooses, everything lies in one
 * temporary folder that lasts as long as the program.
 */
#include "TestMedia.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gst/gst.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace {

std::string Description(const std::string& strPath, ClipFormat eFormat, int nSeconds)
{
    // Both sources are finite and equally long, so the muxer sees both streams end and can finish
    // the file. For 3 seconds that is 75 frames at 25 a second and 30 audio buffers of 4800
    // samples, 144000 samples at 48 kHz.
    const std::string strVideo = "videotestsrc num-buffers=" + std::to_string(25 * nSeconds)
                               + " pattern=smpte ! video/x-raw,width=320,height=240,framerate=25/1 ! ";
    // Ten buffers a second of 48 kHz stereo.
    const std::string strAudio = " audiotestsrc num-buffers=" + std::to_string(10 * nSeconds)
                               + " samplesperbuffer=4800 volume=0.2 ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! ";
    // The quotes keep a path with spaces in one piece; the path is not escaped, so it must not
    // contain a quote itself.
    const std::string strSink = " ! filesink location=\"" + strPath + "\"";
    switch (eFormat) {
    case ClipFormat::WebM:
        // Naming the muxer lets the audio chain, written after the file sink, join it through the
        // closing "mux.". The queues let one stream buffer while the muxer waits for the other.
        // All three formats allow at most 25 frames, one second, between key frames.
        return strVideo + "vp8enc deadline=1 keyframe-max-dist=25 ! queue ! webmmux name=mux" + strSink
             + strAudio + "vorbisenc ! queue ! mux.";
    case ClipFormat::Mp4:
        return strVideo + "x264enc speed-preset=ultrafast key-int-max=25 bframes=0 ! h264parse ! queue ! mp4mux name=mux"
             + strSink + strAudio + "avenc_aac ! queue ! mux.";
    case ClipFormat::Ogg:
        return strVideo + "theoraenc keyframe-force=25 ! queue ! oggmux name=mux" + strSink + strAudio
             + "vorbisenc ! queue ! mux.";
    }
    return {};
}

const char* Extension(ClipFormat eFormat)
{
    switch (eFormat) {
    case ClipFormat::WebM: return ".webm";
    case ClipFormat::Mp4: return ".mp4";
    case ClipFormat::Ogg: return ".ogg";
    }
    return "";
}

QTemporaryDir& Folder()
{
    // Made on first use and deleted with its contents when the program ends normally.
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/veltrane-media-XXXXXX"));
    return folder;
}

}  // namespace

bool GenerateClip(const std::string& strPath, ClipFormat eFormat, int nSeconds, std::string* pError)
{
    // Returns false so that a failing path can store its reason and leave in one statement.
    const auto fail = [pError](std::string strWhy) {
        if (pError != nullptr)
            *pError = std::move(strWhy);
        return false;
    };
    gst_init(nullptr, nullptr);
    GError* pParseError = nullptr;
    GstElement* pPipeline = gst_parse_launch(Description(strPath, eFormat, nSeconds).c_str(), &pParseError);
    // The parser can return a pipeline together with an error, so both are released. The message
    // is copied first because freeing the error frees it.
    if (pParseError != nullptr) {
        std::string strWhy = pParseError->message;
        g_error_free(pParseError);
        if (pPipeline != nullptr)
            gst_object_unref(pPipeline);
        return fail(strWhy);
    }
    gst_element_set_state(pPipeline, GST_STATE_PLAYING);
    GstBus* pBus = gst_element_get_bus(pPipeline);
    // Blocks without a main loop until the stream has ended, an error arrives or 120 seconds pass;
    // a null message means the time ran out.
    GstMessage* pMessage = gst_bus_timed_pop_filtered(pBus, 120 * GST_SECOND,
                                                      GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    std::string strWhy;
    if (pMessage == nullptr) {
        strWhy = "timed out";
    } else if (GST_MESSAGE_TYPE(pMessage) == GST_MESSAGE_ERROR) {
        GError* pError2 = nullptr;
        gst_message_parse_error(pMessage, &pError2, nullptr);
        strWhy = pError2 != nullptr ? pError2->message : "error";
        if (pError2 != nullptr)
            g_error_free(pError2);
    }
    if (pMessage != nullptr)
        gst_message_unref(pMessage);
    gst_object_unref(pBus);
    // GStreamer requires an element to be back in the NULL state before its last reference goes.
    gst_element_set_state(pPipeline, GST_STATE_NULL);
    gst_object_unref(pPipeline);
    return strWhy.empty() ? true : fail(strWhy);
}

std::string TestClip(ClipFormat eFormat, int nSeconds, std::string* pError)
{
    static std::mutex mutex;
    struct Clip {
        std::string strPath;
        std::string strError;
    };
    static std::map<std::pair<ClipFormat, int>, Clip> clips;
    // Held while the clip is generated too, so a second thread asking for the same clip waits for
    // it instead of writing the same file.
    std::lock_guard lock(mutex);
    auto it = clips.find({eFormat, nSeconds});
    if (it == clips.end()) {
        Clip clip;
        // Carries both parts of the map's key, so no two clips share a file: ten seconds of WebM
        // give clip10s.webm.
        const std::string strPath = Folder().path().toStdString() + "/clip" + std::to_string(nSeconds) + "s"
                                  + Extension(eFormat);
        if (!Folder().isValid())
            clip.strError = "no temporary folder";
        else if (GenerateClip(strPath, eFormat, nSeconds, &clip.strError))
            clip.strPath = strPath;
        // Failures are stored as well, so a clip that could not be made is not tried again and
        // each caller gets the same reason.
        it = clips.emplace(std::make_pair(eFormat, nSeconds), clip).first;
    }
    if (pError != nullptr)
        *pError = it->second.strError;
    return it->second.strPath;
}

std::string BrokenClip()
{
    const QString path = Folder().path() + QStringLiteral("/broken.webm");
    QFile file(path);
    if (!file.exists() && file.open(QIODevice::WriteOnly))
        file.write(QByteArray("This is no media file, whatever its name says.\n").repeated(1000));
    return path.toStdString();
}

std::string StillImage()
{
    const std::string strPath = Folder().path().toStdString() + "/still.png";
    if (QFile::exists(QString::fromStdString(strPath)))
        return strPath;
    gst_init(nullptr, nullptr);
    GstElement* pPipeline = gst_parse_launch(
        ("videotestsrc num-buffers=1 ! video/x-raw,width=320,height=240 ! pngenc ! filesink location=\"" + strPath + "\"")
            .c_str(),
        nullptr);
    if (pPipeline == nullptr)
        return {};
    gst_element_set_state(pPipeline, GST_STATE_PLAYING);
    GstBus* pBus = gst_element_get_bus(pPipeline);
    // Waits up to 30 seconds, since stopping the pipeline at once could cut the picture off before
    // it is written.
    if (GstMessage* pMessage = gst_bus_timed_pop_filtered(pBus, 30 * GST_SECOND,
                                                          GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)))
        gst_message_unref(pMessage);
    gst_object_unref(pBus);
    gst_element_set_state(pPipeline, GST_STATE_NULL);
    gst_object_unref(pPipeline);
    return strPath;
}

std::string EmptyClip()
{
    const QString path = Folder().path() + QStringLiteral("/empty.mp4");
    QFile file(path);
    // Opening for writing is what creates the file; nothing is put in it.
    if (!file.exists() && file.open(QIODevice::WriteOnly))
        file.close();
    return path.toStdString();
}

std::string TruncatedClip(int nBytes)
{
    const std::string strWhole = TestClip(ClipFormat::WebM, 10);
    // The length is part of the name, so cuts of different sizes exist side by side: 500 bytes
    // give truncated500.webm.
    const QString path = Folder().path() + QStringLiteral("/truncated%1.webm").arg(nBytes);
    QFile whole(QString::fromStdString(strWhole));
    QFile part(path);
    // The source is opened first, so without it no part file is created. An nBytes beyond the
    // clip's end copies the whole clip.
    if (!part.exists() && whole.open(QIODevice::ReadOnly) && part.open(QIODevice::WriteOnly))
        part.write(whole.read(nBytes));
    return path.toStdString();
}
