// Which audio sink a file gets: the sound server's own sink when the
// environment's server is running, the probing automatic sink otherwise, and
// VELTRANE_AUDIOSINK above both. Only elements are made here; none is opened.
#include "PlaybinSinks.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

// A unix socket at strPath; listening, or closed at once so that only the
// file is left, as a server that died leaves it.
bool MakeSocket(const std::string& strPath, bool bListen, int* pFd)
{
    // The address starts zeroed and the copy leaves out the last byte, so the path always ends in
    // a null.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, strPath.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind creates the socket's file, and close does not remove it. That is how the closed socket
    // leaves a path that nobody answers.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || (bListen && ::listen(fd, 4) != 0))
        return false;
    // A listening socket passes to the caller, who must close it. Otherwise pFd is not touched and
    // may be null.
    if (bListen)
        *pFd = fd;
    else
        ::close(fd);
    return true;
}

// Sets or (nullopt) unsets a variable until the end of the scope.
class CScopedEnv {
public:
    // Only the pointer to the name is kept, so the name must outlive the object; the callers pass
    // literals.
    CScopedEnv(const char* pszName, std::optional<std::string> value) : m_pszName(pszName)
    {
        // The old value is copied because setenv may invalidate the pointer from getenv. A
        // variable that was not set leaves m_old empty, and the destructor then unsets it again.
        if (const char* psz = std::getenv(pszName))
            m_old = psz;
        Set(value);
    }
    ~CScopedEnv() { Set(m_old); }

private:
    void Set(const std::optional<std::string>& value)
    {
        if (value)
            setenv(m_pszName, value->c_str(), 1);
        else
            unsetenv(m_pszName);
    }
    const char* m_pszName;
    std::optional<std::string> m_old;
};

// Takes over the caller's reference to the element, which must not be used afterwards. The name is
// copied before the release; the factory is borrowed and is not released.
std::string FactoryOf(GstElement* pElement)
{
    if (pElement == nullptr)
        return "(none)";
    GstElementFactory* pFactory = gst_element_get_factory(pElement);
    std::string strName = pFactory != nullptr ? GST_OBJECT_NAME(pFactory) : "(no factory)";
    gst_object_unref(pElement);
    return strName;
}

TEST(AudioSinkChoice, TheRunningSoundServersSinkElseTheProbingOne)
{
    gst_init(nullptr, nullptr);
    // Without one of these plugins an expected sink could not be made, so the test is skipped
    // rather than failed.
    for (const char* pszFactory : {"pulsesink", "autoaudiosink", "fakesink"}) {
        GstElementFactory* pFactory = gst_element_factory_find(pszFactory);
        if (pFactory == nullptr)
            GTEST_SKIP() << pszFactory << " is not installed";
        gst_object_unref(pFactory);
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string strDir = dir.path().toStdString();
    const std::string strLive = strDir + "/live";
    const std::string strDead = strDir + "/dead";
    const std::string strRuntime = strDir + "/runtime";
    const std::string strEmptyRuntime = strDir + "/empty-runtime";
    ASSERT_EQ(::mkdir(strRuntime.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((strRuntime + "/pulse").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(strEmptyRuntime.c_str(), 0700), 0);
    int fdLive = -1, fdRuntime = -1;
    ASSERT_TRUE(MakeSocket(strLive, true, &fdLive));
    ASSERT_TRUE(MakeSocket(strDead, false, nullptr));
    ASSERT_TRUE(MakeSocket(strRuntime + "/pulse/native", true, &fdRuntime));

    struct Case {
        const char* pszName;
        std::optional<std::string> override, server, runtime;
        const char* pszExpected;
    };
    // The third row also offers a live server in the runtime folder: a server named by
    // PULSE_SERVER that does not answer must not be replaced by that one. The last row follows one
    // with an override, so a choice remembered from the earlier call would fail it.
    const Case kCases[] = {
        {"server socket listening", {}, "unix:" + strLive, {}, "pulsesink"},
        {"server as a bare path", {}, strLive, {}, "pulsesink"},
        {"server socket left by a dead server", {}, "unix:" + strDead, strRuntime, "autoaudiosink"},
        {"remote server: left to the probe", {}, "tcp:127.0.0.1:4713", {}, "autoaudiosink"},
        {"runtime folder's server", {}, {}, strRuntime, "pulsesink"},
        {"runtime folder without a server", {}, {}, strEmptyRuntime, "autoaudiosink"},
        {"no server named anywhere", {}, {}, {}, "autoaudiosink"},
        {"the environment's sink comes first", "fakesink", "unix:" + strLive, {}, "fakesink"},
        {"the server's again once the environment's sink is gone", {}, "unix:" + strLive, {}, "pulsesink"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        // An empty optional unsets the variable, which hides the user's own settings from the
        // test. All three are restored at the end of each round.
        CScopedEnv override("VELTRANE_AUDIOSINK", c.override);
        CScopedEnv server("PULSE_SERVER", c.server);
        CScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(FactoryOf(MakePlayerAudioSink()), c.pszExpected);
    }
    ::close(fdLive);
    {
        // The socket's file is still there but nobody listens, so the address that gave pulsesink
        // above must now give the automatic sink. The runtime folder is left as it is, because
        // PULSE_SERVER alone decides here, as in the third row.
        CScopedEnv override("VELTRANE_AUDIOSINK", std::nullopt);
        CScopedEnv server("PULSE_SERVER", "unix:" + strLive);
        EXPECT_EQ(FactoryOf(MakePlayerAudioSink()), std::string("autoaudiosink")) << "the server has gone";
    }
    ::close(fdRuntime);
}

}  // namespace
