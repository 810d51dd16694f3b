#pragma once
// The MDI child frame of the connection panel.
#include "MDIChildWnd.h"

class CChildFrame : public CMDIChildWnd {
    Q_OBJECT
public:
    CChildFrame() = default;
    ~CChildFrame() override = default;
};
