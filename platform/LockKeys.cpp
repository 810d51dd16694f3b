/*
 * Reads the lock keys' indicators from the X server through Xkb: names are resolved to bit numbers
 * once per display connection, and each query then tests those bits in a freshly fetched mask.
 */
#include "LockKeys.h"

#include <QGuiApplication>

#include <X11/XKBlib.h>

namespace {
// Indicator numbers are the keyboard map's choice, so they are looked up by name.
int IndicatorIndex(Display* pDisplay, const char* pszName)
{
    // True asks for an existing atom only; a name the server does not know cannot belong to an
    // indicator.
    const Atom atom = XInternAtom(pDisplay, pszName, True);
    int nIndex = -1;
    if (atom == None || !XkbGetNamedIndicator(pDisplay, atom, &nIndex, nullptr, nullptr, nullptr))
        return -1;
    return nIndex;
}

struct IndicatorMap {
    Display* pDisplay = nullptr;
    int nCaps = -1;
    int nNum = -1;
    int nScroll = -1;
};
}

std::optional<LockKeyState> QueryLockKeys()
{
    if (qGuiApp == nullptr)
        return std::nullopt;
    auto* pX11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* pDisplay = pX11 != nullptr ? pX11->display() : nullptr;
    if (pDisplay == nullptr)
        return std::nullopt;

    static IndicatorMap map;
    if (map.pDisplay != pDisplay) {
        map.pDisplay = pDisplay;
        map.nCaps = IndicatorIndex(pDisplay, "Caps Lock");
        map.nNum = IndicatorIndex(pDisplay, "Num Lock");
        map.nScroll = IndicatorIndex(pDisplay, "Scroll Lock");
    }
    unsigned int nState = 0;
    // A failed query answers none, so it is not mistaken for all locks being off.
    if (XkbGetIndicatorState(pDisplay, XkbUseCoreKbd, &nState) != Success)
        return std::nullopt;
    // Index 1 tests mask 2. An indicator that was not found (-1) counts as unlit, and the range
    // check keeps the shift valid.
    auto lit = [nState](int nIndex) { return nIndex >= 0 && nIndex < 32 && (nState & (1u << nIndex)) != 0; };
    LockKeyState state;
    state.bCapsLock = lit(map.nCaps);
    state.bNumLock = lit(map.nNum);
    state.bScrollLock = lit(map.nScroll);
    return state;
}
