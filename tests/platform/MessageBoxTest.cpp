// Message boxes on screen. They show their text as it stands: a tracking
// server or a settings file controls that text, so markup in it must never
// render (an <img> would make the box open a local file). And the caption
// fits the title bar above a short text.
#include "MessageBox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
struct ShownBox {
    QString strTitle;
    int nWidth = 0;
    int nTitleWidth = 0;
    int nLineHeight = 0;
};

// Shows the box for real and closes it as soon as it is on screen.
ShownBox Show(const std::string& text)
{
    ShownBox shown;
    SetMessageBoxHandler(nullptr);
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (pBox == nullptr || !pBox->isVisible())
            return;
        const QFontMetrics metrics(pBox->font());
        shown = {pBox->windowTitle(), pBox->width(), metrics.horizontalAdvance(pBox->windowTitle()), metrics.height()};
        pBox->accept();
    });
    poll.start();
    AfxMessageBox(text);
    return shown;
}

// Opens a real box with strText, reads what its text label was given, and
// closes it.
struct ShownText {
    QString strText;
    Qt::TextFormat eFormat = Qt::AutoText;
    bool bSeen = false;
};

ShownText ShowAndRead(const std::string& strText)
{
    ShownText shown;
    SetMessageBoxHandler(nullptr);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (pBox == nullptr)
            return;
        if (auto* pLabel = pBox->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            shown.strText = pLabel->text();
            shown.eFormat = pLabel->textFormat();
            shown.bSeen = true;
        }
        pBox->accept();
    });
    poll.start(10);
    AfxMessageBox(strText);
    return shown;
}

}  // namespace

TEST(MessageBox, WideEnoughForItsCaption)
{
    const char* const texts[] = {"x", "Connect error: 111 (Connection refused)"};
    for (const char* pszText : texts) {
        SCOPED_TRACE(pszText);
        const ShownBox shown = Show(pszText);
        ASSERT_EQ(shown.strTitle, "VeltraneMedia");
        // The caption, and beside it room for an icon and two or three buttons.
        EXPECT_GE(shown.nWidth, shown.nTitleWidth + 4 * shown.nLineHeight);
    }
}

TEST(MessageBox, MarkupFromOutsideIsShownAsPlainText)
{
    const char* const kHostile[] = {
        "Bad key=value: \"Q\"=\"<img src=/usr/share/pixmaps/debian-logo.png>\"",
        "Bad key=value: \"<a href=\"file:///etc/passwd\">x</a>\"=\"1\"",
        "<h1>big</h1>",
        "<b>bold</b> & &amp; <br> line",
    };
    for (const char* pszText : kHostile) {
        SCOPED_TRACE(pszText);
        const ShownText shown = ShowAndRead(pszText);
        ASSERT_TRUE(shown.bSeen);
        EXPECT_EQ(shown.strText, QString::fromUtf8(pszText));
        EXPECT_EQ(shown.eFormat, Qt::PlainText);
    }
}

// A storm of the same error (a remote client calling Connect thousands of
// times, say) never stacks boxes: the open box counts the repeats, the calls
// return at once, and another kind of error still gets its own box.
TEST(MessageBox, RepeatsWhileOpenAreCountedInTheOpenBox)
{
    std::vector<std::string> shown;
    int nRepeatsSeen = -1;
    SetMessageBoxHandler([&](const std::string& text) {
        shown.push_back(text);
        if (shown.size() > 1)
            return;
        for (int i = 0; i < 3; ++i)
            AfxMessageBox(text);
        AfxMessageBox("Connect error: 111 (Connection refused) to b:1", "connection error");
        AfxMessageBox("Connect error: 111 (Connection refused) to c:1", "connection error");
        AfxMessageBox("another error");
        nRepeatsSeen = MessageBoxRepeats("connection error");
    });
    AfxMessageBox("Connect error: 111 (Connection refused) to a:1", "connection error");
    SetMessageBoxHandler(nullptr);
    EXPECT_EQ(shown, (std::vector<std::string>{"Connect error: 111 (Connection refused) to a:1", "another error"}));
    EXPECT_EQ(nRepeatsSeen, 5);  // three of the same text, two of the same kind
    EXPECT_EQ(MessageBoxRepeats("connection error"), 0);
    EXPECT_FALSE(IsMessageBoxOpen());
}

TEST(MessageBox, TheOpenBoxSaysHowManyMoreCame)
{
    const std::string text = "Connect error: 111 (Connection refused)";
    SetMessageBoxHandler(nullptr);
    QString strLabel;
    int nBoxes = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (pBox == nullptr || !pBox->isVisible())
            return;
        poll.stop();
        for (int i = 0; i < 5; ++i)
            AfxMessageBox(text);  // returns at once: the box is open
        for (QWidget* pWidget : QApplication::topLevelWidgets())
            nBoxes += qobject_cast<QMessageBox*>(pWidget) != nullptr && pWidget->isVisible();
        if (auto* pLabel = pBox->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
            strLabel = pLabel->text();
        pBox->accept();
    });
    poll.start(10);
    AfxMessageBox(text);
    EXPECT_EQ(nBoxes, 1);
    EXPECT_EQ(strLabel.toStdString(), MessageBoxTextWithRepeats(text, 5));
    EXPECT_EQ(strLabel.toStdString(), text + "\n\n(and 5 more)");
}
