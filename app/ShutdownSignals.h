#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into a request on the GUI thread, so that
// the program shuts down through its normal path (settings saved) instead of
// dying where the signal found it. A second signal of the same kind ends the
// program at once, as if nothing had been installed.
//
// The shutdown deadline bounds that path: once armed (by one of these
// signals, or by the program when its event loop ends), the process ends
// with the exit code given when the deadline passes, whatever still holds it
// (a pipeline that does not stop, a thread stuck writing to a full pipe).
#include <QObject>

#include <chrono>
#include <string_view>

class QSocketNotifier;

class CShutdownSignals : public QObject {
    Q_OBJECT
public:
    explicit CShutdownSignals(QObject* pParent = nullptr);
    // Restores the handlers that were in place before.
    ~CShutdownSignals() override;

    // Installs the handlers; false when the pipe or a handler cannot be set up.
    // Only one instance may be installed at a time.
    bool Install();

Q_SIGNALS:
    // Emitted on the GUI thread, once per signal received.
    void ShutdownRequested(int nSignal);

private:
    void OnReadable();

    QSocketNotifier* m_pNotifier = nullptr;
    bool m_bInstalled = false;
};

// Enables the deadline, limit after it is armed; once per process (later
// calls do nothing). Until then arming does nothing, so that a program (or a
// test) without it keeps its ordinary shutdown.
void EnableShutdownDeadline(std::chrono::milliseconds limit);
// Starts the countdown; later calls do nothing. Async-signal-safe.
void ArmShutdownDeadline();
// The exit code the deadline ends the process with (default 0).
void SetShutdownExitCode(int nCode);
// Ends the process now with nExitCode, its last stderr line a warning
// saying text; lines logged before go first where time allows.
[[noreturn]] void EndProcessSaying(std::string_view text, int nExitCode);
