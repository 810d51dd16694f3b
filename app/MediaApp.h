#pragma once
// The application object: holds the state that the whole program shares.
#include "MediaAppState.h"

class CMediaApp : public CMediaAppState {
public:
    CMediaApp() = default;
};
