// The keys of synchronised playback and the crop: what each text gives or
// why it is refused, and that a settings file keeps them exactly when it had
// them, and gains none when it had none.
#include "MediaSettings.h"
#include "SyncConfig.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SyncConfigTest, RolesAndTheirRefusal)
{
    // An empty text is no refusal but the role of a player on its own. The other texts are read
    // without regard to case or surrounding spaces, as " Follower " shows.
    EXPECT_EQ(ParseSyncRole(""), SyncRole::Alone);
    EXPECT_EQ(ParseSyncRole("leader"), SyncRole::Leader);
    EXPECT_EQ(ParseSyncRole(" Follower "), SyncRole::Follower);
    std::string strError;
    EXPECT_FALSE(ParseSyncRole("boss", &strError));
    EXPECT_EQ(strError, "SyncRole=boss is neither leader nor follower");
}

TEST(SyncConfigTest, LeaderAddresses)
{
    struct Case {
        const char* pszName;
        const char* pszText;
        const char* pszHost;  // null: refused with pszMessage
        int nPort;
        const char* pszMessage;
    };
    // An IPv6 address needs brackets because "::1:5020" is itself a valid address, so its last
    // part could not be told from a port. Where a message shows "wall-1::", the first colon is
    // from the text and the second from the message.
    const Case cases[] = {
        {"host and port", "wall-1:5100", "wall-1", 5100, ""},
        {"no port is the default", "10.0.0.2", "10.0.0.2", kDefaultSyncPort, ""},
        {"v6 in brackets", "[fe80::1]:6000", "fe80::1", 6000, ""},
        {"v6 without a port", "[::1]", "::1", kDefaultSyncPort, ""},
        {"port 0", "wall-1:0", nullptr, 0, "SyncLeader=wall-1:0: the port is no number from 1 to 65535"},
        {"port 65536", "wall-1:65536", nullptr, 0, "SyncLeader=wall-1:65536: the port is no number from 1 to 65535"},
        {"colon without a port", "wall-1:", nullptr, 0, "SyncLeader=wall-1:: the port is missing after \":\""},
        {"bare v6", "::1:5020", nullptr, 0, "SyncLeader=::1:5020: an IPv6 address goes in brackets, as [::1]:5020"},
        {"no host", ":5020", nullptr, 0, "SyncLeader=:5020: no host"},
        {"open bracket", "[::1:5020", nullptr, 0, "SyncLeader=[::1:5020: the address has no closing \"]\""},
    };
    for (const Case& c : cases) {
        std::string strError;
        const std::optional<SyncAddress> address = ParseSyncLeader(c.pszText, &strError);
        if (c.pszHost == nullptr) {
            EXPECT_FALSE(address) << c.pszName;
            EXPECT_EQ(strError, c.pszMessage) << c.pszName;
            continue;
        }
        ASSERT_TRUE(address) << c.pszName << ": " << strError;
        EXPECT_EQ(address->strHost, c.pszHost) << c.pszName;
        EXPECT_EQ(address->nPort, c.nPort) << c.pszName;
    }
}

TEST(SyncConfigTest, PortsAndCrops)
{
    // Here 0 is a valid port, unlike in SyncLeader, where the port has to be one that can be
    // reached.
    EXPECT_EQ(ParseSyncPort("0"), 0) << "0 picks a free port";
    EXPECT_EQ(ParseSyncPort("65535"), 65535);
    std::string strError;
    EXPECT_FALSE(ParseSyncPort("65536", &strError));
    EXPECT_EQ(strError, "SyncPort=65536 is no port from 0 to 65535");

    // The extra brackets keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(ParseVideoCrop("0,0,960,0"), (VideoCropRect{0, 0, 960, 0}));
    EXPECT_EQ(ParseVideoCrop(" 1, 2 ,3,4 "), (VideoCropRect{1, 2, 3, 4}));
    EXPECT_EQ(FormatVideoCrop({1, 2, 3, 4}), "1,2,3,4");
    // strError is reused from case to case, so the exact match also shows that each refusal
    // replaces the text before it.
    for (const char* pszBad : {"1,2,3", "1,2,3,4,5", "1,2,-3,4", "a,b,c,d", "1,,3,4", ""}) {
        EXPECT_FALSE(ParseVideoCrop(pszBad, &strError)) << pszBad;
        EXPECT_EQ(strError, "PlayerCrop=" + std::string(pszBad) + " is not left,top,right,bottom in pixels from 0 to 65535");
    }
}

std::string ReadAll(const QString& strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// A failed ASSERT_TRUE leaves only this function, and needs it to return void; the calling test
// goes on. The file is closed, and so flushed, when this returns, before anything loads it.
void Write(const QString& strPath, const std::string& strText)
{
    QFile file(strPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(strText.data(), qint64(strText.size()));
}

TEST(SyncConfigTest, KeysAreWrittenBackOnlyWhenTheFileHadThemOrTheyWereSet)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString strPath = folder.filePath("VeltraneMedia.ini");

    // A file without them gains none.
    Write(strPath, "[Veltrane Media]\nServer1=localhost\n");
    {
        CMediaSettings settings;
        settings.Load(strPath.toStdString());
        // The fields are optionals, so a key that was absent differs from one that is empty.
        // Save() takes no path and writes to the file given to Load().
        EXPECT_FALSE(settings.m_strSyncRole || settings.m_strSyncPort || settings.m_strSyncLeader
                     || settings.m_strSyncBind || settings.m_strSyncKeyFile || settings.m_strPlayerCrop);
        ASSERT_TRUE(settings.Save());
    }
    // The bare key name is searched, so even an empty entry such as "SyncRole=" would be found.
    for (const char* pszKey : {"SyncRole", "SyncPort", "SyncLeader", "SyncBind", "SyncKeyFile", "PlayerCrop"})
        EXPECT_EQ(ReadAll(strPath).find(pszKey), std::string::npos) << pszKey;

    // Held ones go back as they were, including a text that cannot be read.
    Write(strPath, "[Veltrane Media]\nSyncRole=follower\nSyncLeader=wall-1:5100\nPlayerCrop=0,0,960,0\nSyncPort=x\n"
                   "SyncBind=a name\nSyncKeyFile=/etc/veltrane/show.key\n");
    {
        // The settings hold the raw text and leave its meaning to the Parse functions: "x" is no
        // port for ParseSyncPort, yet it is loaded and saved unchanged, so a mistyped value is not
        // lost.
        CMediaSettings settings;
        settings.Load(strPath.toStdString());
        EXPECT_EQ(settings.m_strSyncRole, "follower");
        EXPECT_EQ(settings.m_strSyncLeader, "wall-1:5100");
        EXPECT_EQ(settings.m_strPlayerCrop, "0,0,960,0");
        EXPECT_EQ(settings.m_strSyncKeyFile, "/etc/veltrane/show.key");
        ASSERT_TRUE(settings.Save());
    }
    const std::string strSaved = ReadAll(strPath);
    // The line end is part of each search, so a value with something added after it would not
    // match.
    for (const char* pszLine : {"SyncRole=follower\n", "SyncLeader=wall-1:5100\n", "PlayerCrop=0,0,960,0\n", "SyncPort=x\n",
                                "SyncBind=a name\n", "SyncKeyFile=/etc/veltrane/show.key\n"})
        EXPECT_NE(strSaved.find(pszLine), std::string::npos) << pszLine << " in\n" << strSaved;

    // One that is set is written.
    {
        // The file still holds SyncRole=follower from the save before; the value set after Load()
        // has to win over it.
        CMediaSettings settings;
        settings.Load(strPath.toStdString());
        settings.m_strSyncRole = "leader";
        ASSERT_TRUE(settings.Save());
    }
    EXPECT_NE(ReadAll(strPath).find("SyncRole=leader\n"), std::string::npos);
}

}  // namespace
