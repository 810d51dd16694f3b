#pragma once
// Runs veltrane-tracksim for a test: started with "--port 0 --quiet" and the
// given arguments; Port() is the port it announced on its first line.
#include <QProcess>
#include <QStringList>

class TracksimProcess {
public:
    explicit TracksimProcess(QString strProgram);
    // Runs it through a launcher command, e.g. {"ip", "netns", "exec", "ns"},
    // that execs the program in its own place.
    TracksimProcess(QString strProgram, QStringList launcher);
    ~TracksimProcess();
    TracksimProcess(const TracksimProcess&) = delete;
    TracksimProcess& operator=(const TracksimProcess&) = delete;

    // Starts it and waits for the listening line; false (with the reason in
    // Error()) when it did not get that far.
    bool Start(const QStringList& arguments);
    // Starts a mode that does not listen (record).
    bool StartWithoutListening(const QStringList& arguments);

    quint16 Port() const { return m_nPort; }
    QProcess& Process() { return m_process; }
    const QString& Error() const { return m_strError; }

private:
    QString m_strProgram;
    QStringList m_launcher;
    QProcess m_process;
    quint16 m_nPort = 0;
    QString m_strError;
};
