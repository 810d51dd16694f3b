// The show settings dialog: it shows the settings as they are, and the file
// written afterwards differs from the one written without it by exactly the
// keys the user set there.
#include "MediaAppState.h"
#include "ShowSettingsDlg.h"

#include <QCheckBox>
#include <QFile>
#include <QListWidget>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace {
// A file that cannot be opened gives a marker text instead of an empty one, so the comparison
// fails with a readable reason.
QByteArray ReadAll(const QString& strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A show's file: the keys of a first run, one key beyond them, a comment.
const QByteArray kShowFile = "; hall 2\r\n"
                             "[Veltrane Media]\r\n"
                             "TitleBar=false\r\n"
                             "SocketPort=5010\r\n"
                             "ServerCount=1\r\n"
                             "Server1=localhost\r\n"
                             "AutoConnect=true\r\n"
                             "HideCursor=true\r\n"
                             "FileCount=0\r\n"
                             "File=1,0,0,0,0,0.000000,1.000000\r\n"
                             "Enable=1,0,0,0,0,0.000000,1.000000\r\n"
                             "Rate=1,0,0,0,0,0.000000,1.000000\r\n"
                             "Size=1,0,0,0,0,0.000000,1.000000\r\n"
                             "Position=1,0,0,0,0,0.000000,1.000000\r\n"
                             "Blank=1,0,0,0,0,0.000000,1.000000\r\n"
                             "Volume=1,0,0,0,0,0.000000,1.000000\r\n"
                             "Balance=1,0,0,0,0,0.000000,1.000000\r\n"
                             "Mute=1,0,0,0,0,0.000000,1.000000\r\n";

// Each case saves the same file twice, before and after the dialog. The first save proves that
// loading and saving alone change nothing, so a difference in the second comes from the keys set
// in the dialog.
TEST(ShowSettingsDlg, ShowsTheSettingsAndWritesExactlyTheKeysItSet)
{
    struct Case {
        const char* pszName;
        std::function<void(CShowSettingsDlg&)> fnEdit;
        // The keys in the order Apply returns them, which is not the order of editing: one case
        // changes HideCursor first and still expects AutoConnect first.
        QStringList changed;
        // The lines the file gains (new keys go to the end of the section)
        // and the lines it changes.
        std::vector<QByteArray> appended;
        std::vector<std::pair<QByteArray, QByteArray>> replaced;
    };
    const Case kCases[] = {
        {"nothing changed", [](CShowSettingsDlg&) {}, {}, {}, {}},
        {"changed and changed back", [](CShowSettingsDlg& dlg) {
             // Set and then cleared again: Apply must compare the final values with the settings
             // and not collect whatever was touched on the way.
             dlg.Check("AutoPlay")->setChecked(true);
             dlg.Check("AutoPlay")->setChecked(false);
         }, {}, {}, {}},
        {"a new key", [](CShowSettingsDlg& dlg) { dlg.StaleSecondsBox()->setValue(12); }, {"StaleSeconds"},
         {"StaleSeconds=12"}, {}},
        {"a key the file holds, and one of the specified keys", [](CShowSettingsDlg& dlg) {
             // Both keys are already in the file, so their lines change in place and nothing is
             // appended.
             dlg.Check("HideCursor")->setChecked(false);
             dlg.Check("AutoConnect")->setChecked(false);
         }, {"AutoConnect", "HideCursor"}, {}, {{"HideCursor=true", "HideCursor=false"}, {"AutoConnect=true", "AutoConnect=false"}}},
        {"the screen and three flags", [](CShowSettingsDlg& dlg) {
             // Row 1 must exist, so this case needs a list with at least two screens.
             dlg.ScreenList()->setCurrentRow(1);
             dlg.Check("AutoReconnect")->setChecked(true);
             dlg.Check("PlayerFullscreen")->setChecked(true);
             dlg.Check("StartMinimized")->setChecked(true);
         }, {"AutoReconnect", "PlayerScreen", "PlayerFullscreen", "StartMinimized"},
         {"AutoReconnect=true", "PlayerScreen=1", "PlayerFullscreen=true", "StartMinimized=true"}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString strPath = dir.filePath(QStringLiteral("show.ini"));
        {
            QFile file(strPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(kShowFile);
        }
        CMediaAppState state;
        state.m_settings.Load(strPath.toStdString());
        // Saved before the dialog exists, to get the baseline.
        ASSERT_TRUE(state.m_settings.Save());
        const QByteArray before = ReadAll(strPath);
        ASSERT_EQ(before, kShowFile) << "a file of every key is written back as it was";

        CShowSettingsDlg dialog(state.m_settings);
        // As the file says.
        EXPECT_TRUE(dialog.Check("AutoConnect")->isChecked());
        EXPECT_TRUE(dialog.Check("HideCursor")->isChecked());
        EXPECT_FALSE(dialog.Check("AutoPlay")->isChecked());
        // The file has no StaleSeconds key, so the box shows the default of 5. Leaving it alone
        // must not add the key.
        EXPECT_EQ(dialog.StaleSecondsBox()->value(), 5);
        EXPECT_EQ(dialog.ScreenList()->currentRow(), 0);
        EXPECT_TRUE(dialog.ScreenList()->currentItem()->font().bold()) << "the chosen screen stands out";
        c.fnEdit(dialog);
        // Apply returns the keys whose values differ, and the save that follows has to write
        // exactly those.
        EXPECT_EQ(dialog.Apply(), c.changed);
        ASSERT_TRUE(state.m_settings.Save());

        QByteArray expected = kShowFile;
        for (const QByteArray& line : c.appended)
            expected += line + "\r\n";
        // The line end is part of the search, so the text matches only where the value ends the
        // line.
        for (const auto& [from, to] : c.replaced)
            expected.replace(from + "\r\n", to + "\r\n");
        EXPECT_EQ(ReadAll(strPath).toStdString(), expected.toStdString());
    }
}

// A show file may name a screen that is not connected at the moment. Opening the dialog and
// applying it untouched must not replace that choice.
TEST(ShowSettingsDlg, AScreenThatIsNotThereStaysChosen)
{
    CMediaAppState state;
    state.m_settings.m_nPlayerScreen = 7;
    CShowSettingsDlg dialog(state.m_settings);
    EXPECT_EQ(dialog.ChosenScreen(), 7);
    // The missing screen gets an entry of its own, so the list can show it as the current one.
    EXPECT_TRUE(dialog.ScreenList()->currentItem()->text().startsWith(QLatin1String("7: ")));
    EXPECT_TRUE(dialog.Apply().isEmpty());
    // Once the user picks a screen that is there, the change counts like any other: 7 becomes 0
    // and the key is reported.
    dialog.ScreenList()->setCurrentRow(0);
    EXPECT_EQ(dialog.Apply(), QStringList{QStringLiteral("PlayerScreen")});
    EXPECT_EQ(state.m_settings.m_nPlayerScreen, 0);
}
}
