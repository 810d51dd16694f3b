// The CAP and NUM panes follow the keyboard's lock keys on the X server.
#include "CommandIds.h"
#include "DocManager.h"
#include "LockKeys.h"
#include "MainFrame.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// The pointer to member lets one helper serve both lock keys. A query without a result reads as
// off, so the test first asserts that a query succeeds.
bool IsOn(bool LockKeyState::*pbOn)
{
    const std::optional<LockKeyState> state = QueryLockKeys();
    return state.has_value() && (*state).*pbOn;
}

// execute() waits for xdotool to exit and gives a negative value if it cannot start or crashes, so
// those cases count as failure too.
bool PressKey(const char* pszKeySym)
{
    return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(pszKeySym)}) == 0;
}
}

TEST(LockKeys, PanesShowTheStateOfTheDisplaysKeyboard)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X display";
    if (QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "needs xdotool";

    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    CDocManager manager;
    CMainFrame frame(manager);
    ASSERT_TRUE(frame.LoadFrame());
    frame.resize(640, 400);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    ASSERT_TRUE(QueryLockKeys().has_value());

    // Each row ties a key to its pane, its state flag and the text the pane shows while the lock
    // is on. With the lock off the pane is empty.
    const struct {
        const char* pszKeySym;
        unsigned nPane;
        bool LockKeyState::*pbOn;
        const char* pszText;
    } keys[] = {
        {"Caps_Lock", ID_INDICATOR_CAPS, &LockKeyState::bCapsLock, "CAP"},
        {"Num_Lock", ID_INDICATOR_NUM, &LockKeyState::bNumLock, "NUM"},
    };
    for (const auto& key : keys) {
        SCOPED_TRACE(key.pszKeySym);
        QLabel* pPane = frame.GetIndicatorPane(key.nPane);
        // The starting state is read, not assumed: with Caps Lock off the pane must go empty, CAP,
        // empty, and with it on CAP, empty, CAP.
        const bool bWasOn = IsOn(key.pbOn);
        const QString strOn = QString::fromLatin1(key.pszText);
        // QTRY_* would report a failure to QtTest, which this program does not read.
        auto paneShows = [pPane](const QString& strText) { return QTest::qWaitFor([&] { return pPane->text() == strText; }); };
        EXPECT_TRUE(paneShows(bWasOn ? strOn : QString()));

        // Pressed outside this program, as a user may do in another window.
        ASSERT_TRUE(PressKey(key.pszKeySym));
        // The keyboard state is checked apart from the pane, so a failure tells a lost key press
        // from a pane that did not follow.
        EXPECT_TRUE(QTest::qWaitFor([&] { return IsOn(key.pbOn) == !bWasOn; }));
        EXPECT_TRUE(paneShows(bWasOn ? QString() : strOn));

        // The second press also puts the lock back as the test found it.
        ASSERT_TRUE(PressKey(key.pszKeySym));
        EXPECT_TRUE(paneShows(bWasOn ? strOn : QString()));
    }
}
