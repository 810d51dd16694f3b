/*
 * Passes signals to the event loop through a pipe: the handler writes the signal number as one
 * byte, and a socket notifier on the read end turns it into a Qt signal. The pipe and the saved
 * handlers are file-wide, because a signal handler gets no object pointer.
 */
#include "ShutdownSignals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Minus one means that no instance holds the pipe; Install relies on this to refuse a second one.
int g_aPipe[2] = {-1, -1};
struct sigaction g_aPrevious[kSignalCount];

// Runs in signal context: only async-signal-safe calls.
void OnSignal(int nSignal)
{
    // The calls below may change errno, which the interrupted code could be about to read.
    const int nSavedErrno = errno;
    // The next signal of this kind takes its default action.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(nSignal, &dfl, nullptr);
    const unsigned char c = static_cast<unsigned char>(nSignal);
    // The pipe is non-blocking, so a full one loses the byte instead of hanging the program inside
    // the handler.
    [[maybe_unused]] const ssize_t n = write(g_aPipe[1], &c, 1);
    errno = nSavedErrno;
}
}

CShutdownSignals::CShutdownSignals(QObject* pParent) : QObject(pParent) {}

CShutdownSignals::~CShutdownSignals()
{
    if (!m_bInstalled)
        return;
    // Handlers go back before the pipe closes, so that none writes to a closed descriptor.
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &g_aPrevious[i], nullptr);
    delete m_pNotifier;
    close(g_aPipe[0]);
    close(g_aPipe[1]);
    g_aPipe[0] = g_aPipe[1] = -1;
}

bool CShutdownSignals::Install()
{
    if (m_bInstalled || g_aPipe[0] != -1)
        return false;
    if (pipe2(g_aPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_aPipe[0] = g_aPipe[1] = -1;
        return false;
    }
    m_pNotifier = new QSocketNotifier(g_aPipe[0], QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CShutdownSignals::OnReadable);

    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    m_bInstalled = true;
    // The pipe and notifier are ready by now, since a signal can arrive as soon as its handler is
    // set.
    for (int i = 0; i < kSignalCount; ++i) {
        if (sigaction(kSignals[i], &action, &g_aPrevious[i]) != 0) {
            // Undo what was set; the destructor must not restore unset entries.
            for (int j = 0; j < i; ++j)
                sigaction(kSignals[j], &g_aPrevious[j], nullptr);
            m_bInstalled = false;
            delete m_pNotifier;
            m_pNotifier = nullptr;
            close(g_aPipe[0]);
            close(g_aPipe[1]);
            g_aPipe[0] = g_aPipe[1] = -1;
            return false;
        }
    }
    return true;
}

void CShutdownSignals::OnReadable()
{
    unsigned char aSignals[16];
    ssize_t n;
    // Reads until the pipe is empty, which on a non-blocking descriptor ends the loop with an
    // error instead of waiting.
    while ((n = read(g_aPipe[0], aSignals, sizeof aSignals)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            Q_EMIT ShutdownRequested(aSignals[i]);
    }
}
