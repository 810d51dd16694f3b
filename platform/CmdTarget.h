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

protected:
    ~CCmdTarget() = default;
};
