// A message box on screen: its caption must fit the title bar above a short text.
#include "MessageBox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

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
}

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
