#include "MessageBox.h"

#include "StringTable.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <cstdio>

namespace {
MessageBoxHandler& Handler()
{
    static MessageBoxHandler handler;
    return handler;
}
int g_nOpen = 0;

// A box sized to a short text is narrower than its title bar needs, and the
// window manager cuts the caption. QMessageBox fixes its own size from its
// layout, so the width goes in as an empty item across the layout's columns:
// the caption plus room for the title bar's icon and buttons.
void KeepCaptionWhole(QMessageBox& box)
{
    auto* pLayout = qobject_cast<QGridLayout*>(box.layout());
    if (pLayout == nullptr)
        return;
    const QFontMetrics metrics(box.font());
    const int nWidth = metrics.horizontalAdvance(box.windowTitle()) + 8 * metrics.height();
    pLayout->addItem(new QSpacerItem(nWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), pLayout->rowCount(), 0, 1,
                     pLayout->columnCount());
}
}

void SetMessageBoxHandler(MessageBoxHandler handler)
{
    Handler() = std::move(handler);
}

bool IsMessageBoxOpen()
{
    return g_nOpen > 0;
}

void AfxMessageBox(const std::string& text)
{
    ++g_nOpen;
    struct Close { ~Close() { --g_nOpen; } } close;
    if (Handler()) {
        // Copy: the handler may replace itself while it runs.
        MessageBoxHandler handler = Handler();
        handler(text);
        return;
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, LoadResString(IDS_APP_TITLE), QString::fromLocal8Bit(text.c_str()),
                    QMessageBox::Ok, QApplication::activeWindow());
    // The text may come from the stream or a settings file: never markup.
    box.setTextFormat(Qt::PlainText);
    KeepCaptionWhole(box);
    box.exec();
}

void AfxMessageBox(unsigned nID)
{
    AfxMessageBox(LoadResString(nID).toStdString());
}
