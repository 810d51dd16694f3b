#pragma once

#include <QProcess>
#include <QString>

// An X server of the test's own, on a display number it picks itself, so
// tests that start one can run beside each other. Killed on destruction.
class OwnXServer {
public:
    enum class Outcome { Running, NotInstalled, NoDisplay };

    OwnXServer() = default;
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;
    ~OwnXServer();

    // Starts the server and waits for it to name its display.
    Outcome Start();
    // ":N" once Start() returned Running.
    const QString& Display() const { return m_strDisplay; }
    QProcess& Process() { return m_process; }

private:
    QProcess m_process;
    QString m_strDisplay;
};
