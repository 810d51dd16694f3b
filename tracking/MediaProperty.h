#pragma once
// The nine controllable media properties; matrix row i drives property i.

enum class MediaProperty : int {
    File = 0,
    Enable = 1,
    Rate = 2,
    Size = 3,
    Position = 4,
    Blank = 5,
    Volume = 6,
    Balance = 7,
    Mute = 8,
};

inline constexpr int kMediaPropertyCount = 9;

// "File", "Enable", ...: the row keys of the settings file and the row labels.
const char* MediaPropertyName(int nProperty);
