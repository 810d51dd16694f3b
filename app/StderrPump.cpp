#include "StderrPump.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

// A sanitizer's report ends the process at once: it goes to the real
// standard error directly, not into the pipe. Null where none is linked.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

// What the pump holds while the real standard error takes nothing.
constexpr std::size_t kBufferBytes = 1 << 20;
// A pipe takes this much without blocking once poll says it is writable.
constexpr std::size_t kChunkBytes = 4096;

int g_fdRead = -1;     // the pipe's end the pump reads
int g_fdReal = -1;     // the real standard error
std::atomic<bool> g_bStarted{false};
std::atomic<bool> g_bStopped{false};
std::atomic<bool> g_bIdle{true};  // nothing buffered and the pipe was empty

void Pump()
{
    std::string buffer;
    uint64_t nDropped = 0;
    char chunk[kChunkBytes];
    for (;;) {
        pollfd fds[2] = {{g_fdRead, POLLIN, 0}, {g_fdReal, POLLOUT, 0}};
        const bool bHasOutput = !buffer.empty() || nDropped > 0;
        g_bIdle = !bHasOutput;
        if (::poll(fds, bHasOutput ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(g_fdRead, chunk, sizeof chunk);
            if (n == 0)
                return;  // every writer is gone
            if (n > 0) {
                g_bIdle = false;
                if (buffer.size() + std::size_t(n) <= kBufferBytes)
                    buffer.append(chunk, std::size_t(n));
                else
                    nDropped += std::size_t(n);
            }
        }
        if (bHasOutput && (fds[1].revents & POLLOUT)) {
            if (buffer.empty() && nDropped > 0) {
                buffer = "[" + std::to_string(nDropped) + " bytes of standard error output dropped: nobody read it]\n";
                nDropped = 0;
            }
            const ssize_t w = ::write(g_fdReal, buffer.data(), std::min(buffer.size(), kChunkBytes));
            if (w > 0)
                buffer.erase(0, std::size_t(w));
            else if (w < 0 && errno != EINTR && errno != EAGAIN)
                buffer.clear();  // the real one is gone: nobody to tell
        } else if (bHasOutput && (fds[1].revents & (POLLERR | POLLHUP))) {
            buffer.clear();
            nDropped = 0;
        }
    }
}

struct sigaction g_previousAbort;

// An abort (a heap check, a failed assertion) ends the process before the
// pump can pass on its last words: whatever is still in the pipe goes to the
// real standard error here. Async-signal-safe calls only.
void OnAbort(int nSignal)
{
    ::fcntl(g_fdRead, F_SETFL, ::fcntl(g_fdRead, F_GETFL) | O_NONBLOCK);
    char chunk[kChunkBytes];
    ssize_t n;
    while ((n = ::read(g_fdRead, chunk, sizeof chunk)) > 0)
        [[maybe_unused]] const ssize_t w = ::write(g_fdReal, chunk, size_t(n));
    ::dup2(g_fdReal, STDERR_FILENO);
    ::sigaction(nSignal, &g_previousAbort, nullptr);
    ::raise(nSignal);
}

void StopAtExit()
{
    StopStderrPump(std::chrono::milliseconds(300));
}

}  // namespace

bool StartStderrPump()
{
    if (g_bStarted.exchange(true))
        return false;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const int fdReal = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fdReal < 0 || ::dup2(fds[1], STDERR_FILENO) < 0) {
        if (fdReal >= 0)
            ::close(fdReal);
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    ::close(fds[1]);
    g_fdRead = fds[0];
    g_fdReal = fdReal;
    if (__sanitizer_set_report_fd != nullptr)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(fdReal)));
    ::fcntl(g_fdRead, F_SETPIPE_SZ, 1 << 20);
    std::thread(Pump).detach();
    std::atexit(StopAtExit);
    struct sigaction action = {};
    action.sa_handler = OnAbort;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NODEFER;
    ::sigaction(SIGABRT, &action, &g_previousAbort);
    return true;
}

void StopStderrPump(std::chrono::milliseconds timeout)
{
    if (!g_bStarted.load() || g_fdReal < 0 || g_bStopped.exchange(true))
        return;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int nWaiting = 0;
        const bool bPipeEmpty = ::ioctl(g_fdRead, FIONREAD, &nWaiting) == 0 && nWaiting == 0;
        if ((g_bIdle.load() && bPipeEmpty) || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::dup2(g_fdReal, STDERR_FILENO);
}
