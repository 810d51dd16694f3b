#pragma once
// Something that answers menu, toolbar and accelerator commands. The main
// frame asks the active view, its document, itself and the application in
// turn; a command that none of them answers is shown disabled.
class CCmdTarget {
public:
    // True when this target answers nID now.
    virtual bool HandlesCommand(unsigned nID) const = 0;
    // Carries out nID; called only after HandlesCommand(nID) answered true.
    virtual void OnCommand(unsigned nID) = 0;
    // For a command that toggles a state: 1 when it is on, 0 when off; -1
    // for a command that is no toggle.
    virtual int CommandCheck(unsigned) const { return -1; }

protected:
    ~CCmdTarget() = default;
};
