/*
 * Writes trace lines to one process-wide target, guarded by its mutex. The first query or line
 * reads the environment, unless SetTraceTarget has already made the choice. The Append overloads
 * turn values into text for the templates that build a line.
 */
#include "Trace.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// The mutex is not recursive: the public functions lock it, and the members rely on that.
struct TraceTarget {
    std::mutex mutex;
    std::FILE* pFile = nullptr;  // stderr or an owned file
    bool bOwned = false;
    bool bChosen = false;        // environment read or target set

    void Close()
    {
        if (bOwned && pFile != nullptr)
            std::fclose(pFile);
        pFile = nullptr;
        bOwned = false;
    }
    bool Open(const std::string& strTarget)
    {
        // The old target goes first, so a failed open leaves tracing off instead of falling back
        // to it.
        Close();
        // Set even for an empty or failing target, so the environment is not consulted again.
        bChosen = true;
        if (strTarget.empty())
            return true;
        if (strTarget == "-") {
            pFile = stderr;
            return true;
        }
        pFile = std::fopen(strTarget.c_str(), "a");
        // stderr never counts as owned, so Close() leaves it open.
        bOwned = pFile != nullptr;
        return bOwned;
    }
    // Called with the mutex held.
    void ChooseFromEnvironment()
    {
        if (bChosen)
            return;
        const char* pszEnv = std::getenv("VELTRANE_TRACE");
        Open(pszEnv != nullptr ? pszEnv : "");
    }
    ~TraceTarget() { Close(); }
};

TraceTarget& Target()
{
    static TraceTarget target;
    return target;
}

}  // namespace

bool SetTraceTarget(const std::string& strTarget)
{
    TraceTarget& t = Target();
    std::lock_guard lock(t.mutex);
    return t.Open(strTarget);
}

bool IsTraceEnabled()
{
    TraceTarget& t = Target();
    std::lock_guard lock(t.mutex);
    t.ChooseFromEnvironment();
    return t.pFile != nullptr;
}

void TraceLine(std::string_view line)
{
    TraceTarget& t = Target();
    std::lock_guard lock(t.mutex);
    t.ChooseFromEnvironment();
    // Tested again because the target may have changed since the caller asked IsTraceEnabled().
    if (t.pFile == nullptr)
        return;
    std::fwrite(line.data(), 1, line.size(), t.pFile);
    std::fputc('\n', t.pFile);
    std::fflush(t.pFile);
}

namespace trace_detail {

void Append(std::string& line, double d)
{
    // to_chars ignores the locale and gives the shortest exact form ("2", "0.1").
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    line.append(buf, ec == std::errc() ? end : buf);
}

void Append(std::string& line, int32_t n)
{
    char buf[16];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    line.append(buf, ec == std::errc() ? end : buf);
}

void Append(std::string& line, uint32_t n)
{
    char buf[16];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    line.append(buf, ec == std::errc() ? end : buf);
}

void Append(std::string& line, bool b)
{
    line += b ? "true" : "false";
}

void Append(std::string& line, std::string_view s)
{
    line += s;
}

void Append(std::string& line, TraceHex h)
{
    char buf[16];
    // Keeps the low 16 bits: 0x142 gives "0x0142", 0x10040 gives "0x0040".
    std::snprintf(buf, sizeof buf, "0x%04X", h.nValue & 0xFFFFu);
    line += buf;
}

}  // namespace trace_detail
