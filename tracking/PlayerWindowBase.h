#pragma once
// What the routing and the file list ask of the player window; the player
// window implements it.
#include "MediaProperty.h"
#include "Vector3.h"

#include <span>
#include <string>

class CPlayerWindowBase {
public:
    // Applies one routed value; true when the property's stored state changed.
    virtual bool ApplyProperty(MediaProperty eProperty, bool bUseX, bool bUseY, bool bUseZ, Vector3 vValue) = 0;
    // Replaces the player's file list with a copy of ppszFiles and starts the first.
    virtual void SetFileList(std::span<const std::string> ppszFiles) = 0;

protected:
    ~CPlayerWindowBase() = default;
};
