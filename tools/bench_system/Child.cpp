/*
 * Starts a program with redirected streams, follows it until it is reaped, and reads CPU times
 * from /proc. Running and Stop are the two places that collect the exit status, and both set
 * m_bReaped; after that the pid is neither signalled nor waited for, because the kernel may give
 * the number to another process. ReadLine and LastErrorLine pull from non-blocking pipes through
 * Drain into buffers that keep an unfinished line between calls. The destructor stops the child
 * before it closes the pipes.
 */
#include "Child.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::vector<std::string> ChildEnvironment(const CChild::Options& options)
{
    // An inherited entry is dropped when its whole name matches, so overriding A leaves AB alone.
    // With A=1 inherited and A=2 in setEnv, the child sees A=2 once, not two competing entries.
    auto overridden = [&options](const std::string& strEntry) {
        const std::string strName = strEntry.substr(0, strEntry.find('='));
        for (const std::string& s : options.unsetEnv)
            if (s == strName)
                return true;
        for (const std::string& s : options.setEnv)
            if (s.substr(0, s.find('=')) == strName)
                return true;
        return false;
    };
    std::vector<std::string> env;
    for (char** pp = environ; *pp != nullptr; ++pp)
        if (!overridden(*pp))
            env.emplace_back(*pp);
    env.insert(env.end(), options.setEnv.begin(), options.setEnv.end());
    return env;
}

// The pointers refer to the strings' own storage, so the vector passed in must outlive the result
// and stay unchanged until the spawn call has returned. The closing null is how exec finds the end
// of the list.
std::vector<char*> CStrings(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (std::string& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Appends what is readable on a non-blocking fd; false at end or error.
bool Drain(int fd, std::string& strBuffer)
{
    char aBuffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, aBuffer, sizeof aBuffer);
        if (n > 0) {
            strBuffer.append(aBuffer, size_t(n));
            continue;
        }
        // EAGAIN means the pipe is empty for now. A read of 0 bytes means that no writer is left,
        // and falls through to false.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        return false;
    }
}

}  // namespace

CChild::CChild(const Options& options)
{
    int aOut[2] = {-1, -1};
    int aErr[2] = {-1, -1};
    // Returning here leaves m_pid at -1, so Started reports false. O_CLOEXEC keeps the pipe's own
    // descriptors out of the new program; the copies that dup2 makes on 1 and 2 do survive exec.
    if (options.bPipeStdout && ::pipe2(aOut, O_CLOEXEC) != 0)
        return;
    if (options.bPipeStderr && ::pipe2(aErr, O_CLOEXEC) != 0)
        return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string strLog = options.strLog.empty() ? std::string("/dev/null") : options.strLog;
    posix_spawn_file_actions_addopen(&actions, 1, strLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions run in the order they are added. Standard error is copied from the log first, so
    // a pipe added afterwards replaces just its own stream; with the stdout pipe in place earlier,
    // this copy would send stderr into it too.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (options.bPipeStdout)
        posix_spawn_file_actions_adddup2(&actions, aOut[1], 1);
    if (options.bPipeStderr)
        posix_spawn_file_actions_adddup2(&actions, aErr[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> args = options.args;
    std::vector<std::string> env = ChildEnvironment(options);
    std::vector<char*> argv = CStrings(args);
    std::vector<char*> envp = CStrings(env);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0)
        m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);

    // The parent has to close its write end, or reads would not report the end of the stream after
    // the child exits. Drain relies on O_NONBLOCK, since it reads until nothing is left.
    if (options.bPipeStdout) {
        ::close(aOut[1]);
        m_nStdout = aOut[0];
        ::fcntl(m_nStdout, F_SETFL, O_NONBLOCK);
    }
    if (options.bPipeStderr) {
        ::close(aErr[1]);
        m_nStderr = aErr[0];
        ::fcntl(m_nStderr, F_SETFL, O_NONBLOCK);
    }
}

CChild::~CChild()
{
    Stop();
    if (m_nStdout >= 0)
        ::close(m_nStdout);
    if (m_nStderr >= 0)
        ::close(m_nStderr);
}

bool CChild::Running()
{
    if (m_pid <= 0 || m_bReaped)
        return false;
    // With WNOHANG, waitpid returns 0 while the child runs. Once it returns the pid, the status
    // has been consumed and cannot be fetched again, so it is kept in m_nStatus.
    if (::waitpid(m_pid, &m_nStatus, WNOHANG) == m_pid) {
        m_bReaped = true;
        return false;
    }
    return true;
}

bool CChild::ExitedWithSuccess()
{
    // Running comes first because it may be the call that fetches the status. A child that did not
    // start fails on m_bReaped, and one killed by a signal fails on WIFEXITED.
    return !Running() && m_bReaped && WIFEXITED(m_nStatus) && WEXITSTATUS(m_nStatus) == 0;
}

bool CChild::ReadLine(std::string& strLine, double dSeconds)
{
    if (m_nStdout < 0)
        return false;
    const double dDeadline = MonotonicSeconds() + dSeconds;
    for (;;) {
        // The buffer is searched before the clock is checked, so a line that has already arrived
        // is returned even when dSeconds is 0.
        const size_t nEnd = m_strOutBuffer.find('\n');
        if (nEnd != std::string::npos) {
            strLine = m_strOutBuffer.substr(0, nEnd);
            m_strOutBuffer.erase(0, nEnd + 1);
            return true;
        }
        const double dLeft = dDeadline - MonotonicSeconds();
        if (dLeft <= 0)
            return false;
        pollfd p{m_nStdout, POLLIN, 0};
        // The added millisecond keeps a remainder such as 0.4 ms from becoming a zero timeout and
        // a busy loop. At the end of the stream, complete lines still in the buffer are handed out
        // by later passes; text without a newline is not.
        if (::poll(&p, 1, int(dLeft * 1000) + 1) > 0 && !Drain(m_nStdout, m_strOutBuffer)
            && m_strOutBuffer.find('\n') == std::string::npos)
            return false;
    }
}

const std::string& CChild::LastErrorLine()
{
    if (m_nStderr >= 0) {
        Drain(m_nStderr, m_strErrBuffer);
        size_t nEnd;
        // From "a\nb\nc" this keeps "b" as the last line and leaves "c" for the next call to
        // complete. The returned reference sees later updates, so copy it if the old text is
        // needed.
        while ((nEnd = m_strErrBuffer.find('\n')) != std::string::npos) {
            m_strLastErrorLine = m_strErrBuffer.substr(0, nEnd);
            m_strErrBuffer.erase(0, nEnd + 1);
        }
    }
    return m_strLastErrorLine;
}

void CChild::Stop(double dGraceSeconds)
{
    if (!Running())
        return;
    ::kill(m_pid, SIGTERM);
    const double dDeadline = MonotonicSeconds() + dGraceSeconds;
    while (MonotonicSeconds() < dDeadline) {
        // Polling every 10 ms lets a child that obeys SIGTERM end the wait early, and Running
        // reaps it on the way.
        if (!Running())
            return;
        SleepSeconds(0.01);
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &m_nStatus, 0);
    m_bReaped = true;
}

long long StatCpuTicks(const std::string& strStat)
{
    // Fields after the command name: state is field 3, utime 14, stime 15.
    const size_t nClose = strStat.rfind(')');
    if (nClose == std::string::npos)
        return -1;
    // Starting after the last ')' keeps a name such as "a) b" from shifting the field count. The
    // first word read is then field 3.
    std::istringstream fields(strStat.substr(nClose + 1));
    std::string strField;
    long long nUser = -1;
    long long nSystem = -1;
    for (int nIndex = 3; nIndex <= 15 && (fields >> strField); ++nIndex) {
        if (nIndex == 14 || nIndex == 15) {
            char* pEnd = nullptr;
            errno = 0;
            const long long n = std::strtoll(strField.c_str(), &pEnd, 10);
            // Trailing characters, overflow and negative numbers make the line malformed. A line
            // that ends before field 15 leaves nSystem at -1, which also gives -1 below.
            if (errno != 0 || *pEnd != '\0' || n < 0)
                return -1;
            (nIndex == 14 ? nUser : nSystem) = n;
        }
    }
    return nUser < 0 || nSystem < 0 ? -1 : nUser + nSystem;
}

double ProcessCpuSeconds(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    // If the file cannot be opened the text is empty, StatCpuTicks finds no ')' and the caller
    // gets -1. On success, 150 ticks at 100 ticks per second become 1.5 s.
    const std::string strStat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const long long nTicks = StatCpuTicks(strStat);
    return nTicks < 0 ? -1.0 : double(nTicks) / double(::sysconf(_SC_CLK_TCK));
}

double MonotonicSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void SleepSeconds(double dSeconds)
{
    if (dSeconds <= 0)
        return;
    // Splits 2.5 into 2 s and 500000000 ns. When a signal interrupts it, nanosleep writes the
    // remaining time back to ts, so the loop resumes instead of starting over.
    timespec ts{time_t(dSeconds), long((dSeconds - double(time_t(dSeconds))) * 1e9)};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
