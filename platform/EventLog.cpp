/*
 * Takes log lines from the threads of the program, keeps them in a bounded ring, and queues them
 * for one detached thread that does the slow writing. A single mutex guards the ring, the queue
 * and the settings. The listener and the writer are copied under it and called after it is
 * released, so they may call back into the log without deadlock. Nothing joins the thread, so
 * lines still queued at exit are lost unless FlushLog waits for them first.
 */
#include "EventLog.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// Lines waiting for stderr beyond this are dropped from stderr (not from the
// ring): a reader that stopped must not cost memory without bound.
constexpr std::size_t kStderrQueueLimit = 256;

struct LogState {
    std::mutex mutex;
    std::condition_variable wake;     // the writer waits for lines
    std::condition_variable drained;  // FlushLog waits for the writer
    std::deque<LogEntry> ring;
    uint64_t nSerial = 0;
    std::string strProgram = "veltrane-media";
    std::function<void()> listener;
    std::function<void(std::string_view)> writer;
    // Called with the mutex held, so a clock must not call into the log.
    std::function<std::chrono::system_clock::time_point()> clock;

    std::deque<std::string> pending;  // whole stderr lines, newline included
    uint64_t nDropped = 0;
    // True while the thread holds a line it has taken off the queue but not finished writing.
    bool bWriting = false;
    bool bThreadStarted = false;
};

// Never destroyed: the writer thread and late loggers may outlive static
// destruction at exit.
LogState& State()
{
    static LogState* pState = new LogState;
    return *pState;
}

// A pipe may take only part of a line, so the loop goes on from the first unwritten byte, and a
// signal that interrupts the call only repeats it.
void WriteFd2(std::string_view line)
{
    const char* p = line.data();
    std::size_t n = line.size();
    while (n > 0) {
        const ssize_t w = ::write(STDERR_FILENO, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return;  // nobody to tell
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void WriterLoop()
{
    LogState& s = State();
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.wake.wait(lock, [&] { return !s.pending.empty(); });
        std::string line = std::move(s.pending.front());
        s.pending.pop_front();
        std::function<void(std::string_view)> writer = s.writer;
        // Set under the same lock as the pop; otherwise FlushLog could see an empty queue while
        // this line is still unwritten.
        s.bWriting = true;
        lock.unlock();
        if (writer)
            writer(line);
        else
            WriteFd2(line);
        lock.lock();
        s.bWriting = false;
        // Lines may have been queued during the write, so waiters are woken only once the queue is
        // empty.
        if (s.pending.empty())
            s.drained.notify_all();
    }
}

// Replaces byte for byte, so "a\r\nb" gets two spaces. UTF-8 stays intact, as its multi-byte
// sequences never contain these values.
std::string Sanitised(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c == '\n' || c == '\r')
            c = ' ';
    return out;
}

std::string StderrLine(const LogEntry& entry, const std::string& strProgram)
{
    std::string line;
    if (std::getenv("JOURNAL_STREAM") != nullptr) {
        line += '<';
        line += std::to_string(static_cast<int>(entry.level));
        line += '>';
    }
    line += FormatLogTime(entry.time);
    line += ' ';
    line += LogLevelWord(entry.level);
    line += ' ';
    line += strProgram;
    line += ": ";
    line += entry.text;
    line += '\n';
    return line;
}

}  // namespace

const char* LogLevelWord(LogLevel level)
{
    switch (level) {
    case LogLevel::Error: return "error";
    case LogLevel::Warning: return "warning";
    case LogLevel::Notice: return "notice";
    case LogLevel::Info: return "info";
    case LogLevel::Debug: return "debug";
    }
    // Reached only by a value cast from outside the enumerators.
    return "info";
}

std::string FormatLogTime(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto since = time.time_since_epoch();
    // Rounding down keeps the milliseconds in 0 to 999 before 1970 too: -1 ms gives second -1 and
    // 999 ms.
    const std::time_t secs = static_cast<std::time_t>(floor<seconds>(since).count());
    const int nMillis = static_cast<int>(floor<milliseconds>(since).count() - int64_t(secs) * 1000);
    std::tm local{};
    localtime_r(&secs, &local);
    const long nOffset = local.tm_gmtoff / 60;
    // The sign is printed apart from the digits: an offset of -210 minutes becomes "-03:30".
    const long nAbs = nOffset < 0 ? -nOffset : nOffset;
    char buf[96]; // room for every field at its widest, which the compiler checks
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, nMillis,
                  nOffset < 0 ? '-' : '+', nAbs / 60, nAbs % 60);
    return buf;
}

std::string FormatLogLine(const LogEntry& entry)
{
    std::string strProgram;
    {
        // The mutex is not recursive, so a caller must not hold it.
        std::lock_guard lock(State().mutex);
        strProgram = State().strProgram;
    }
    return FormatLogTime(entry.time) + ' ' + LogLevelWord(entry.level) + ' ' + strProgram + ": " + entry.text;
}

void LogEvent(LogLevel level, std::string_view text)
{
    LogState& s = State();
    std::function<void()> listener;
    {
        std::lock_guard lock(s.mutex);
        LogEntry entry;
        entry.time = s.clock ? s.clock() : std::chrono::system_clock::now();
        entry.level = level;
        entry.text = Sanitised(text);
        entry.nSerial = ++s.nSerial;

        if (s.pending.size() >= kStderrQueueLimit) {
            ++s.nDropped;
        } else {
            // The note goes in ahead of the new line, where the gap is. If three lines were
            // dropped, the next one that finds room is preceded by a note counting 3. The note has
            // serial 0 and never enters the ring.
            if (s.nDropped > 0) {
                LogEntry note{entry.time, LogLevel::Warning,
                              std::to_string(s.nDropped) + " log lines were not written to standard error", 0};
                s.pending.push_back(StderrLine(note, s.strProgram));
                s.nDropped = 0;
            }
            s.pending.push_back(StderrLine(entry, s.strProgram));
            // Tested under the lock, so two threads logging at once cannot start two writers.
            if (!s.bThreadStarted) {
                s.bThreadStarted = true;
                std::thread(WriterLoop).detach();
            }
            s.wake.notify_one();
        }

        // Moved only now, because the stderr line above is built from the entry. Dropped lines
        // arrive here too.
        s.ring.push_back(std::move(entry));
        while (s.ring.size() > kLogCapacity)
            s.ring.pop_front();
        listener = s.listener;
    }
    if (listener)
        listener();
}

void SetLogProgramName(std::string_view name)
{
    std::lock_guard lock(State().mutex);
    State().strProgram = std::string(name);
}

std::vector<LogEntry> LogSnapshot()
{
    std::lock_guard lock(State().mutex);
    return {State().ring.begin(), State().ring.end()};
}

uint64_t LogLastSerial()
{
    std::lock_guard lock(State().mutex);
    return State().nSerial;
}

// Another thread may already have copied the old listener and call it after this returns, so what
// it captures must live on.
void SetLogListener(std::function<void()> listener)
{
    std::lock_guard lock(State().mutex);
    State().listener = std::move(listener);
}

void SetLogStderrWriter(std::function<void(std::string_view)> writer)
{
    std::lock_guard lock(State().mutex);
    State().writer = std::move(writer);
}

void SetLogClock(std::function<std::chrono::system_clock::time_point()> clock)
{
    std::lock_guard lock(State().mutex);
    State().clock = std::move(clock);
}

// Lines queued for stderr and the count of dropped ones stay as they are.
void ClearLog()
{
    std::lock_guard lock(State().mutex);
    State().ring.clear();
    State().nSerial = 0;
}

bool FlushLog(std::chrono::milliseconds timeout)
{
    LogState& s = State();
    std::unique_lock lock(s.mutex);
    // True at once when nothing is queued; lines logged meanwhile prolong the wait.
    return s.drained.wait_for(lock, timeout, [&] { return s.pending.empty() && !s.bWriting; });
}
