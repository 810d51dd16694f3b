#pragma once
// The keyboard's lock-key state, read from the X server's indicators.
#include <optional>

struct LockKeyState {
    bool bCapsLock = false;
    bool bNumLock = false;
    bool bScrollLock = false;
};

// The state now; none when the program does not run on an X display (another
// platform plugin, or no display connection).
std::optional<LockKeyState> QueryLockKeys();
