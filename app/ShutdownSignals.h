#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into a request on the GUI thread, so that
// the program shuts down through its normal path (settings saved) instead of
// dying where the signal found it. A second signal of the same kind ends the
// program at once, as if nothing had been installed.
#include <QObject>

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
