// Which audio sink a file gets: the sound server's own sink when the
// environment's server is running, a device's or the silent one otherwise
// (never the automatic sink, which would try every output for every file),
// and VELTRANE_AUDIOSINK above both.
#include "PlaybinSinks.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ScopedEnv.h"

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

// What CurrentAudioOutput chose: the sink's factory, or kNoServer for a
// device's or the silent sink (which of them depends on the machine).
constexpr const char kNoServer[] = "(a device or none)";
std::string Chosen()
{
    const AudioOutput output = CurrentAudioOutput();
    if (output.eKind == AudioOutputKind::Device || output.eKind == AudioOutputKind::Silent)
        return kNoServer;
    if (output.eKind == AudioOutputKind::Environment)
        return output.strDescription == "fakesink" ? "the environment's fakesink" : output.strDescription;
    return FactoryOf(MakePlayerAudioSink());
}

TEST(AudioSinkChoice, TheRunningSoundServersSinkElseADevicesOrTheSilentOne)
{
    gst_init(nullptr, nullptr);
    for (const char* pszFactory : {"pulsesink", "fakesink"}) {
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
    const Case kCases[] = {
        {"server socket listening", {}, "unix:" + strLive, {}, "pulsesink"},
        {"server as a bare path", {}, strLive, {}, "pulsesink"},
        {"server socket left by a dead server", {}, "unix:" + strDead, strRuntime, kNoServer},
        {"remote server: left to the probe", {}, "tcp:127.0.0.1:4713", {}, kNoServer},
        {"runtime folder's server", {}, {}, strRuntime, "pulsesink"},
        {"runtime folder without a server", {}, {}, strEmptyRuntime, kNoServer},
        {"no server named anywhere", {}, {}, {}, kNoServer},
        {"the environment's sink comes first", "fakesink", "unix:" + strLive, {}, "the environment's fakesink"},
        {"the server's again once the environment's sink is gone", {}, "unix:" + strLive, {}, "pulsesink"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        CScopedEnv override("VELTRANE_AUDIOSINK", c.override);
        CScopedEnv server("PULSE_SERVER", c.server);
        CScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(Chosen(), c.pszExpected);
    }
    ::close(fdLive);
    {
        CScopedEnv override("VELTRANE_AUDIOSINK", std::nullopt);
        CScopedEnv server("PULSE_SERVER", "unix:" + strLive);
        EXPECT_EQ(Chosen(), std::string(kNoServer)) << "the server has gone";
    }
    ::close(fdRuntime);
}

}  // namespace
