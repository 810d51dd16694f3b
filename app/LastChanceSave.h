#pragma once
// The final save of a run that ends without coming back through the event
// loop: Qt's xcb plugin ends the process with exit() when the connection to
// the display breaks (the X server died, the session's display went away),
// after a warning that says so. The save runs on that warning, before exit()
// starts, or failing that from exit() itself; at most once either way.
#include <QStringView>
#include <functional>

class CLastChanceSave {
public:
    // Armed with save until Disarm or destruction; a later instance replaces
    // the save of an earlier one.
    explicit CLastChanceSave(std::function<void()> save);
    ~CLastChanceSave();
    CLastChanceSave(const CLastChanceSave&) = delete;
    CLastChanceSave& operator=(const CLastChanceSave&) = delete;

    // The normal shutdown saves by itself from now on.
    void Disarm();

    // The armed save, now, once; nothing when none is armed. What the
    // warning and exit() call.
    static void RunArmed();

    // Qt's words for a broken display connection.
    static bool IsDisplayLossMessage(QStringView strMessage);
};
