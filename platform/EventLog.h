#pragma once
// The program's event log: one line per event a person may need to know of
// (a connect, a lost connection, a failed file, a refused call), never one
// per report. Each line goes to standard error and into a ring of the last
// kLogCapacity lines that the log window reads.
//
// Standard error is written by a thread of the log's own, so a pipe nobody
// reads never holds up the caller: when the queue is full, lines are dropped
// from stderr (still kept in the ring) and the next line written says how
// many were lost.
//
// Line form on stderr: "2026-12-31T05:40:12.345+00:00 warning veltrane-media: text".
// When standard error goes to the journal (JOURNAL_STREAM is set), each line
// starts with the "<N>" level prefix the journal reads.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Levels as syslog numbers them, so the journal prefix is the value.
enum class LogLevel : int { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

inline constexpr std::size_t kLogCapacity = 1000;

struct LogEntry {
    std::chrono::system_clock::time_point time;
    LogLevel level = LogLevel::Info;
    std::string text;
    uint64_t nSerial = 0;  // 1 for the first line of the run, counting up
};

// Thread-safe. Text is taken as UTF-8; line breaks in it become spaces, so
// one event is always one line.
void LogEvent(LogLevel level, std::string_view text);

// The name written before each line's text; "veltrane-media" unless set.
void SetLogProgramName(std::string_view name);

// The lines in the ring, oldest first.
std::vector<LogEntry> LogSnapshot();
// The serial of the newest line (0 when none was logged).
uint64_t LogLastSerial();

// Called after each line is added, on the thread that logged it and outside
// the log's lock; the log window marshals to its own thread. One listener;
// an empty function removes it.
void SetLogListener(std::function<void()> listener);

// Test seam: where stderr lines go instead of file descriptor 2 (each call
// gets one whole line with its newline). An empty function restores fd 2.
void SetLogStderrWriter(std::function<void(std::string_view)> writer);
// Test seam: the clock the log stamps lines with.
void SetLogClock(std::function<std::chrono::system_clock::time_point()> clock);
// Empties the ring and resets the serial (tests).
void ClearLog();

// Waits at most `timeout` for queued stderr lines to be written (shutdown).
// Returns false when some were still waiting.
bool FlushLog(std::chrono::milliseconds timeout);

// The words and formats used on stderr, for the log window and tests.
const char* LogLevelWord(LogLevel level);
// "2026-12-31T05:40:12.345+01:00", in local time with its offset.
std::string FormatLogTime(std::chrono::system_clock::time_point time);
// The line as stderr gets it, without the journal prefix or the newline.
std::string FormatLogLine(const LogEntry& entry);
