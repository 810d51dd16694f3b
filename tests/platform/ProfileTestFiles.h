#pragma once
// Helpers of the settings-file tests: raw bytes in and out, the folder's
// names, and running a piece of a test as an ordinary user, since root may
// write into any folder.
#include <QDir>
#include <QStringList>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace profiletest {

inline void WriteBytes(const std::string& strPath, const std::string& bytes)
{
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string ReadBytes(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline QStringList FolderEntries(const QString& strDir)
{
    return QDir(strDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The user root becomes for such tests: nobody.
constexpr uid_t kOrdinaryUser = 65534;

// Becomes an ordinary user when running as root; false when that fails.
inline bool DropRoot()
{
    if (geteuid() != 0)
        return true;
    return setgid(kOrdinaryUser) == 0 && setuid(kOrdinaryUser) == 0;
}

// Runs body in a child process as an ordinary user; its result (0..125),
// or -1 when the child could not become that user or did not end normally.
inline int RunAsOrdinaryUser(const std::function<int()>& body)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (!DropRoot())
            _exit(126);
        _exit(body());
    }
    int nStatus = 0;
    if (waitpid(pid, &nStatus, 0) != pid || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) == 126)
        return -1;
    return WEXITSTATUS(nStatus);
}

}  // namespace profiletest
