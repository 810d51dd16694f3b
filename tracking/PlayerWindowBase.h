#pragma once
// What the routing and the file list ask of the player window; the player
// window implements it.
#include "MediaProperty.h"
#include "Vector3.h"

#include <optional>
#include <span>
#include <string>
#include <utility>

class CPlayerWindowBase {
public:
    // Applies one routed value; true when the property's stored state changed.
    virtual bool ApplyProperty(MediaProperty eProperty, bool bUseX, bool bUseY, bool bUseZ, Vector3 vValue) = 0;
    // Replaces the player's file list with a copy of ppszFiles and starts the first.
    virtual void SetFileList(std::span<const std::string> ppszFiles) = 0;
    // What a property holds after the values routed to it, after clamping, as
    // the driver compares the next value with it: File the index, Enable,
    // Blank and Mute 0 or 1, Rate the rate, Size and Position two numbers,
    // Volume and Balance the level. Empty until a routed value first reached
    // the property. Read-only, for showing live values.
    virtual std::optional<std::pair<double, double>> PropertyState(MediaProperty eProperty) const
    {
        (void)eProperty;
        return std::nullopt;
    }

protected:
    ~CPlayerWindowBase() = default;
};
