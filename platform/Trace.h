#pragma once
// A trace for users who tune their matrix: one line per player control
// operation and per player window call, e.g. "SetRate 2", "GetRate -> 2",
// "SetWindowPos topmost 0 0 320 240 0x0142". Numbers are written in the C
// locale (shortest form that reads back exactly), booleans as "true"/"false".
//
// The target is taken from the environment variable VELTRANE_TRACE on first
// use (a file name, appended to, or "-" for standard error) until
// SetTraceTarget names another.
#include <cstdint>
#include <string>
#include <string_view>

// strTarget: a file name, "-" for standard error, or empty to stop tracing.
// Returns false when the file cannot be opened (tracing is then off).
bool SetTraceTarget(const std::string& strTarget);
// True while lines go somewhere; callers skip formatting when false.
bool IsTraceEnabled();
// Appends one line (the newline is added) and flushes it.
void TraceLine(std::string_view line);

// Flags written as four hex digits: "0x0142".
struct TraceHex {
    unsigned nValue;
};

namespace trace_detail {
void Append(std::string& line, double d);
void Append(std::string& line, int32_t n);
void Append(std::string& line, uint32_t n);
void Append(std::string& line, bool b);
void Append(std::string& line, std::string_view s);
void Append(std::string& line, TraceHex h);
inline void Append(std::string& line, const char* psz) { Append(line, std::string_view(psz)); }
inline void Append(std::string& line, const std::string& s) { Append(line, std::string_view(s)); }
}

// "Name arg1 arg2 ...".
template <typename... Args>
void TraceCall(std::string_view name, const Args&... args)
{
    if (!IsTraceEnabled())
        return;
    std::string line(name);
    ((line += ' ', trace_detail::Append(line, args)), ...);
    TraceLine(line);
}

// "Name -> value", for a getter.
template <typename T>
void TraceResult(std::string_view name, const T& value)
{
    if (!IsTraceEnabled())
        return;
    std::string line(name);
    line += " -> ";
    trace_detail::Append(line, value);
    TraceLine(line);
}
