#pragma once
// A program started for a measurement: started with posix_spawnp (no shell in
// between, so the exec time is the program's own), stopped with SIGTERM and,
// past a deadline, SIGKILL.
#include <string>
#include <sys/types.h>
#include <vector>

class CChild {
public:
    struct Options {
        std::vector<std::string> args;       // args[0]: a path, or a name looked up in PATH
        std::vector<std::string> setEnv;     // NAME=VALUE, added or replacing
        std::vector<std::string> unsetEnv;   // NAME
        std::string strLog;                  // stdout and stderr appended here ("": /dev/null)
        bool bPipeStdout = false;            // stdout to a pipe instead, read with ReadLine
        bool bPipeStderr = false;            // stderr to a pipe instead, read with PollLines
    };

    explicit CChild(const Options& options);
    ~CChild();
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    bool Running();
    // Whether the process has ended with status 0 (false while it runs).
    bool ExitedWithSuccess();
    // One line of standard output, waiting at most dSeconds; false on timeout or end.
    bool ReadLine(std::string& strLine, double dSeconds);
    // The last complete line that standard error has delivered so far ("" if none yet).
    const std::string& LastErrorLine();
    // SIGTERM, then SIGKILL after dGraceSeconds; reaps the process.
    void Stop(double dGraceSeconds = 3.0);

private:
    pid_t m_pid = -1;
    int m_nStdout = -1;
    int m_nStderr = -1;
    std::string m_strOutBuffer;
    std::string m_strErrBuffer;
    std::string m_strLastErrorLine;
    bool m_bReaped = false;
    int m_nStatus = -1;
};

// User plus system CPU seconds of all threads of a process, as /proc/PID/stat
// counts them (threads that ended included); negative when the process is gone.
double ProcessCpuSeconds(pid_t pid);

// The utime + stime fields (in clock ticks) of a /proc/PID/stat line; negative
// when the line is malformed. The command name may hold spaces and parentheses.
long long StatCpuTicks(const std::string& strStat);

double MonotonicSeconds();
void SleepSeconds(double dSeconds);
