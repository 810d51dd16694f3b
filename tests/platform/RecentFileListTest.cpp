/*
 * Checks a bounded list of recent files, newest first, in memory, in the application settings and
 * as menu text. Adding a file makes its path absolute and clean, moves a repeat to the front and
 * drops the oldest entry when full. WriteList and ReadList carry the entries through QSettings,
 * which the fixture first points at a temporary folder.
 */
#include "RecentFileList.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

class RecentFileListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_settingsDir.isValid());
        // Affects only QSettings objects created afterwards, so it has to run before a test reads
        // or writes a list.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
    }

    static QStringList Entries(const CRecentFileList& list)
    {
        QStringList entries;
        for (int i = 0; i < list.GetSize(); ++i)
            entries << list[i];
        return entries;
    }

    QTemporaryDir m_settingsDir;
};

TEST_F(RecentFileListTest, KeepsTheNewestNineWithoutRepeats)
{
    CRecentFileList list(9);
    for (int i = 1; i <= 10; ++i)
        list.Add(QStringLiteral("/media/f%1.med").arg(i));
    EXPECT_EQ(list.GetSize(), 9);
    EXPECT_EQ(list[0], "/media/f10.med");
    EXPECT_EQ(list[8], "/media/f2.med") << "the oldest fell off";

    // Cleaned up, this is /media/f5.med, already at index 5; it moves to 0 and pushes f10 to 1.
    list.Add("/media/../media/f5.med");
    EXPECT_EQ(list.GetSize(), 9) << "the same file moves up, it is not listed twice";
    EXPECT_EQ(list[0], "/media/f5.med");
    EXPECT_EQ(list[1], "/media/f10.med");

    list.Add("relative.med");
    EXPECT_EQ(list[0], QDir::current().absoluteFilePath("relative.med"));
}

TEST_F(RecentFileListTest, SurvivesInTheApplicationSettings)
{
    CRecentFileList written(9);
    for (const char* psz : {"/a/one.med", "/b/two.med", "/c/three.med"})
        written.Add(QString::fromLatin1(psz));
    written.WriteList();
    {
        QSettings settings("Local AppWizard-Generated Applications", "VeltraneMedia");
        // Keys count from 1, so File1 holds entry 0, the newest.
        EXPECT_EQ(settings.value("Recent File List/File1").toString(), "/c/three.med");
        EXPECT_EQ(settings.value("Recent File List/File3").toString(), "/a/one.med");
    }

    // Two entries remain. A File3 left from the first write would bring /a/one.med back a second
    // time.
    written.Remove(0);
    written.WriteList();
    CRecentFileList read(9);
    read.ReadList();
    EXPECT_EQ(Entries(read), (QStringList{"/b/two.med", "/a/one.med"})) << "no key of a removed entry is left";

    CRecentFileList shorter(1);
    shorter.ReadList();
    EXPECT_EQ(Entries(shorter), QStringList{"/b/two.med"});
}

TEST_F(RecentFileListTest, MenuTextNumbersTheEntryAndKeepsAmpersands)
{
    CRecentFileList list(9);
    list.Add("/x/Tom & Jerry.med");
    list.Add("/" + QString(80, 'd') + "/end.med");
    // Added first, so it stands at index 1 and is numbered 2. The doubled ampersand shows as one
    // in a menu, where a single one marks the shortcut key.
    EXPECT_EQ(list.GetDisplayName(1), "&2 /x/Tom && Jerry.med");
    const QString strLong = list.GetDisplayName(0);
    EXPECT_TRUE(strLong.startsWith("&1 /ddd"));
    EXPECT_TRUE(strLong.endsWith("/end.med")) << "the file name stays whole";
    EXPECT_TRUE(strLong.contains("..."));
    // 3 for "&1 " and at most 60 for the path, which has 89 characters in full.
    EXPECT_LE(strLong.size(), 3 + 60);
}
