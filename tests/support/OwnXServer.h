#pragma once

#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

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

// In a fixture's SetUp: starts server, and skips the test where the machine
// has no Xvfb (GTEST_SKIP and ASSERT_* act on the function they stand in).
#define START_OWN_X_SERVER_OR_SKIP(server)                                              \
    do {                                                                                \
        const OwnXServer::Outcome outcome_ = (server).Start();                          \
        if (outcome_ == OwnXServer::Outcome::NotInstalled)                              \
            GTEST_SKIP() << "no Xvfb";                                                  \
        ASSERT_EQ(outcome_, OwnXServer::Outcome::Running) << "Xvfb did not start";      \
    } while (false)
