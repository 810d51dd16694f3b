// The file list line: Browse replaces the box, the settings' list and the
// player's list; the box itself only displays.
#include "FileFilter.h"
#include "MatrixPanelFixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {
// Stands in for the open-file dialog: answers the next queued result and
// remembers the filter it was given.
struct ScriptedChooser {
    // A list is an accepted choice, and std::nullopt is a cancelled dialog.
    std::vector<std::optional<QStringList>> answers;
    int nCalls = 0;
    QString strFilter;

    CMediaMatrixView::FileChooser Bind()
    {
        // The lambda captures this, so the chooser must stay at its address while the view can
        // still browse; a copy of the struct would not receive the calls.
        return [this](QWidget*, const QString& strGiven) {
            strFilter = strGiven;
            // at() throws if Browse asks more often than answers were queued, so an unexpected
            // extra call fails the test instead of reading past the end.
            return answers.at(size_t(nCalls++));
        };
    }
};

std::vector<std::string> Strings(std::initializer_list<const char*> list)
{
    return std::vector<std::string>(list.begin(), list.end());
}
}

class FileListTest : public MatrixPanelTest {
protected:
    FileListTest()
    {
        // The player and the stored list are in place before the panel opens, so the tests can
        // show that opening alone neither fills the box nor sends anything to the player.
        m_state.m_pPlayerDlg = &m_player;
        // The list read from the settings file is not shown or played until a Browse.
        Settings().m_ppszFiles = {"/old/intro.avi"};
        Settings().m_nFileCount = 1;
        OpenPanel().SetFileChooser(m_chooser.Bind());
    }

    QComboBox* Box() { return m_pView->m_boxFileList; }

    ScriptedChooser m_chooser;
};

TEST_F(FileListTest, BrowseReplacesBoxSettingsAndPlayerList)
{
    EXPECT_EQ(Box()->count(), 0);
    EXPECT_TRUE(m_player.fileLists.empty());

    // The blank in "b c.avi" checks that a path is kept whole. The second answer is shorter than
    // the first, so leftovers from an append or a partial overwrite would show up.
    m_chooser.answers = {QStringList{"/media/show/a.mp4", "/media/show/b c.avi"}, QStringList{"/media/other/z.wav"}};
    // The real click covers the button's connection; the second round calls the handler directly.
    QTest::mouseClick(Control<QPushButton>(IDC_BROWSE), Qt::LeftButton);
    ASSERT_EQ(m_chooser.nCalls, 1);
    EXPECT_EQ(Items(Box()), QStringList({"/media/show/a.mp4", "/media/show/b c.avi"}));
    EXPECT_EQ(Box()->currentIndex(), 0);
    EXPECT_EQ(Settings().m_nFileCount, 2);
    EXPECT_EQ(Settings().m_ppszFiles, Strings({"/media/show/a.mp4", "/media/show/b c.avi"}));
    // ASSERT stops here on a wrong size, before the index below could go out of range.
    ASSERT_EQ(m_player.fileLists.size(), 1u);
    EXPECT_EQ(m_player.fileLists[0], Settings().m_ppszFiles);

    m_pView->OnBrowse();
    EXPECT_EQ(Items(Box()), QStringList({"/media/other/z.wav"}));
    EXPECT_EQ(Box()->currentText(), u"/media/other/z.wav");
    EXPECT_EQ(Settings().m_nFileCount, 1);
    EXPECT_EQ(Settings().m_ppszFiles, Strings({"/media/other/z.wav"}));
    ASSERT_EQ(m_player.fileLists.size(), 2u);
    EXPECT_EQ(m_player.fileLists[1], Strings({"/media/other/z.wav"}));
}

TEST_F(FileListTest, CancelChangesNothing)
{
    m_chooser.answers = {QStringList{"/media/a.mp4"}, std::nullopt};
    m_pView->OnBrowse();
    m_pView->OnBrowse();
    EXPECT_EQ(m_chooser.nCalls, 2);
    EXPECT_EQ(Items(Box()), QStringList({"/media/a.mp4"}));
    EXPECT_EQ(Box()->currentIndex(), 0);
    EXPECT_EQ(Settings().m_ppszFiles, Strings({"/media/a.mp4"}));
    EXPECT_EQ(Settings().m_nFileCount, 1);
    // Still one list: the cancelled second Browse must not send the old one again.
    EXPECT_EQ(m_player.fileLists.size(), 1u);
}

TEST_F(FileListTest, CancelBeforeAnyBrowseKeepsTheStoredList)
{
    m_chooser.answers = {std::nullopt};
    m_pView->OnBrowse();
    EXPECT_EQ(Box()->count(), 0);
    EXPECT_EQ(Settings().m_ppszFiles, Strings({"/old/intro.avi"}));
    EXPECT_EQ(Settings().m_nFileCount, 1);
    EXPECT_TRUE(m_player.fileLists.empty());
}

TEST_F(FileListTest, EmptyPathsSkippedAndNoPlayerWindow)
{
    // The pointer is cleared after the panel has opened, while m_player itself lives on. A list
    // recorded there would mean the view still used the earlier pointer.
    m_state.m_pPlayerDlg = nullptr;
    // Four entries with two empty ones must give a count of 2, with the order kept.
    m_chooser.answers = {QStringList{"", "/media/a.mp4", "", "/media/b.mp4"}};
    m_pView->OnBrowse();
    EXPECT_EQ(Items(Box()), QStringList({"/media/a.mp4", "/media/b.mp4"}));
    EXPECT_EQ(Settings().m_ppszFiles, Strings({"/media/a.mp4", "/media/b.mp4"}));
    EXPECT_EQ(Settings().m_nFileCount, 2);
    EXPECT_TRUE(m_player.fileLists.empty());
}

TEST_F(FileListTest, TheBoxOnlyDisplays)
{
    m_chooser.answers = {QStringList{"/media/a.mp4", "/media/b.mp4"}};
    m_pView->OnBrowse();
    m_pView->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pView.get()));
    QLineEdit* pEdit = Box()->lineEdit();
    // lineEdit() is null for a combo box that is not editable, so this also pins down the kind of
    // box.
    ASSERT_NE(pEdit, nullptr);
    pEdit->selectAll();
    QTest::keyClicks(pEdit, "/typed/by/hand.avi");
    // In an editable QComboBox, Return can insert the typed text as a new item; the item list
    // below must stay at two.
    QTest::keyClick(pEdit, Qt::Key_Return);
    QTest::keyClick(Box(), Qt::Key_Down);
    EXPECT_EQ(Items(Box()), QStringList({"/media/a.mp4", "/media/b.mp4"}));
    EXPECT_EQ(Settings().m_ppszFiles, Strings({"/media/a.mp4", "/media/b.mp4"}));
    EXPECT_EQ(m_player.fileLists.size(), 1u);
}

TEST_F(FileListTest, DialogGetsTheMediaFilterFirst)
{
    m_chooser.answers = {std::nullopt};
    m_pView->OnBrowse();
    EXPECT_TRUE(m_chooser.strFilter.startsWith(
        u"Media Files (*.asf *.avi *.asx *.wav *.mpg *.mpeg *.mp2 *.aif *.au *.mid *.midi *.rmi "))
        << m_chooser.strFilter.toStdString();
    // The blanks on both sides make this match a whole pattern, not the start of a longer one.
    EXPECT_TRUE(m_chooser.strFilter.contains(u" *.mp4 "));
    EXPECT_TRUE(m_chooser.strFilter.endsWith(u");;AllFiles (*)")) << m_chooser.strFilter.toStdString();
}

TEST(FileFilter, ClassicFormToQtForm)
{
    // Descriptions and pattern lists alternate between bars. In the first case "*.avi;*.wav"
    // becomes "(*.avi *.wav)", "*.*" becomes "*", and ";;" joins the two entries.
    struct Case {
        const char* pszName;
        const char* pszClassic;
        const char* pszQt;
    } const cases[] = {
        {"two entries, closing bar", "Media|*.avi;*.wav|All|*.*|", "Media (*.avi *.wav);;All (*)"},
        {"no closing bar", "Text|*.txt", "Text (*.txt)"},
        {"blanks and empty patterns", "Mixed| *.a ;;*.b|", "Mixed (*.a *.b)"},
        {"description without patterns dropped", "Only|", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QtFileFilter(c.pszClassic), QString::fromLatin1(c.pszQt)) << c.pszName;
}
