#pragma once
// A clip whose every frame shows its own number: kCodeStripes vertical
// stripes, bright for a 1 and dark grey for a 0, the number's kCodeBits bits
// from the most significant, then their complement as a check. Letterbox
// black is darker than either, so a reader finds the picture's edges first.
#include <string>

inline constexpr int kCodeBits = 12;
inline constexpr int kCodeStripes = 2 * kCodeBits;

// Writes a WebM (VP8) clip of nFrames frames, nWidth by nHeight at nFps, to
// strPath; false with a reason in *pstrError.
bool WriteCodedClip(const std::string& strPath, int nWidth, int nHeight, int nFps, int nFrames,
                    std::string* pstrError);

// The frame number from the brightness (0..255) of each stripe's middle, or -1
// when the check does not hold.
int DecodeStripes(const int (&anLevels)[kCodeStripes]);
