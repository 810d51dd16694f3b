#include "MessageBox.h"

#include "StringTable.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QSpacerItem>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
MessageBoxHandler& Handler()
{
    static MessageBoxHandler handler;
    return handler;
}
int g_nOpen = 0;

// The boxes open now, innermost last.
struct OpenBox {
    std::string strKind;
    std::string strText;
    int nRepeats = 0;
    QPointer<QMessageBox> pBox;
};
std::vector<OpenBox*> g_openBoxes;

OpenBox* FindOpen(std::string_view kind, std::string_view text)
{
    for (OpenBox* pOpen : g_openBoxes)
        if (pOpen->strKind == kind || pOpen->strText == text)
            return pOpen;
    return nullptr;
}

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

int MessageBoxRepeats(std::string_view kind)
{
    const OpenBox* pOpen = FindOpen(kind, {});
    return pOpen != nullptr ? pOpen->nRepeats : 0;
}

std::string MessageBoxTextWithRepeats(const std::string& text, int nRepeats)
{
    return nRepeats <= 0 ? text : text + "\n\n(and " + std::to_string(nRepeats) + " more)";
}

void AfxMessageBox(const std::string& text)
{
    AfxMessageBox(text, text);
}

void AfxMessageBox(const std::string& text, std::string_view kind)
{
    if (OpenBox* pOpen = FindOpen(kind, text)) {
        ++pOpen->nRepeats;
        if (pOpen->pBox)
            pOpen->pBox->setText(QString::fromLocal8Bit(MessageBoxTextWithRepeats(pOpen->strText, pOpen->nRepeats).c_str()));
        return;
    }
    OpenBox open{std::string(kind), text, 0, {}};
    g_openBoxes.push_back(&open);
    ++g_nOpen;
    struct Close {
        OpenBox* pOpen;
        ~Close()
        {
            --g_nOpen;
            g_openBoxes.erase(std::find(g_openBoxes.begin(), g_openBoxes.end(), pOpen));
        }
    } close{&open};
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
    open.pBox = &box;
    box.exec();
}

void AfxMessageBox(unsigned nID)
{
    AfxMessageBox(LoadResString(nID).toStdString());
}
