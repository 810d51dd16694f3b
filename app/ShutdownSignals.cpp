#include "ShutdownSignals.h"

#include "EventLog.h"
#include "StderrPump.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <semaphore.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Minus one means that no instance holds the pipe; Install relies on this to refuse a second one.
int g_aPipe[2] = {-1, -1};
struct sigaction g_aPrevious[kSignalCount];

// The deadline's thread sleeps on the semaphore until armed.
sem_t g_deadlineArmed;
std::atomic<bool> g_bDeadlineEnabled{false};
std::atomic<bool> g_bDeadlineArmed{false};
std::atomic<int> g_nExitCode{0};
static_assert(std::atomic<bool>::is_always_lock_free, "armed from a signal handler");

// Runs in signal context: only async-signal-safe calls.
void OnSignal(int nSignal)
{
    const int nSavedErrno = errno;
    // The next signal of this kind takes its default action.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(nSignal, &dfl, nullptr);
    const unsigned char c = static_cast<unsigned char>(nSignal);
    [[maybe_unused]] const ssize_t n = write(g_aPipe[1], &c, 1);
    // Even when the GUI thread never gets to the request.
    ArmShutdownDeadline();
    errno = nSavedErrno;
}
}

void EnableShutdownDeadline(std::chrono::milliseconds limit)
{
    if (g_bDeadlineEnabled.load() || sem_init(&g_deadlineArmed, 0, 0) != 0)
        return;
    g_bDeadlineEnabled = true;
    std::thread([limit] {
        while (sem_wait(&g_deadlineArmed) != 0 && errno == EINTR) {
        }
        std::this_thread::sleep_for(limit);
        EndProcessSaying("shutdown took longer than " + std::to_string(limit.count())
                             + " ms; the program ends without waiting further",
                         g_nExitCode.load());
    }).detach();
}

void EndProcessSaying(std::string_view text, int nExitCode)
{
    // What was logged before goes first, as far as the time allows; the last
    // line is written straight to the real stderr, since a busy machine may
    // not run the log's writer or the pump again before the process ends.
    FlushLog(std::chrono::milliseconds(100));
    StopStderrPump(std::chrono::milliseconds(100));
    const std::string strLine =
        FormatLogLine(LogEntry{std::chrono::system_clock::now(), LogLevel::Warning, std::string(text)}) + "\n";
    for (std::size_t nDone = 0; nDone < strLine.size();) {
        const ssize_t n = write(STDERR_FILENO, strLine.data() + nDone, strLine.size() - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        nDone += std::size_t(n);
    }
    _exit(nExitCode);
}

void ArmShutdownDeadline()
{
    if (!g_bDeadlineEnabled.load() || g_bDeadlineArmed.exchange(true))
        return;
    sem_post(&g_deadlineArmed);
}

void SetShutdownExitCode(int nCode)
{
    g_nExitCode = nCode;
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
