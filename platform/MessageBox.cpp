#include "MessageBox.h"

#include "StringTable.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

namespace {
MessageBoxHandler& Handler()
{
    static MessageBoxHandler handler;
    return handler;
}
int g_nOpen = 0;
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
    box.exec();
}

void AfxMessageBox(unsigned nID)
{
    AfxMessageBox(LoadResString(nID).toStdString());
}
