#pragma once
// Small media clips made with GStreamer while the tests run (nothing is
// committed): colour bars with a tone, in the containers the player treats
// differently.
#include <string>

enum class ClipFormat {
    WebM,  // VP8 + Vorbis in Matroska: instant rate changes
    Mp4,   // H.264 + AAC: instant rate changes, plays backwards
    Ogg,   // Theora + Vorbis: rate changes need a flushing seek
};

// Writes a clip of nSeconds to strPath; on failure returns false with a reason in *pError.
bool GenerateClip(const std::string& strPath, ClipFormat eFormat, int nSeconds, std::string* pError = nullptr);

// The path of a clip generated once per run into a temporary folder; empty when
// it could not be made (the reason is then in *pError).
std::string TestClip(ClipFormat eFormat, int nSeconds, std::string* pError = nullptr);
// A file with a media name whose content is no media.
std::string BrokenClip();
// A PNG of one frame: media without length.
std::string StillImage();
// An empty file with a media name.
std::string EmptyClip();
// The first nBytes of a generated clip: a header and perhaps a frame or two.
std::string TruncatedClip(int nBytes);
