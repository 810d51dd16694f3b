/*
 * Shows the event log in a read-only text window that follows new lines while it is open. A logged
 * line calls OnLogged, which queues a single call to Catch on the GUI thread. Catch takes a
 * snapshot of the log and appends what the window has not shown yet, judged by serial number.
 * g_pWindow links the listener, Show and Current to the open window.
 */
#include "LogWindow.h"

#include "EventLog.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <atomic>

namespace {
QPointer<CLogWindow> g_pWindow;
// A line logged on any thread asks the GUI thread once to catch up; more
// lines before it runs need no further request.
std::atomic<bool> g_bCatchPosted{false};

void OnLogged()
{
    if (g_bCatchPosted.exchange(true))
        return;
    QMetaObject::invokeMethod(
        qApp,
        [] {
            // Cleared before Catch takes its snapshot: a line logged during Catch then posts a new
            // request instead of being missed.
            g_bCatchPosted = false;
            // The window may have been closed and deleted since the request was queued.
            if (g_pWindow)
                g_pWindow->Catch();
        },
        Qt::QueuedConnection);
}
}

CLogWindow::CLogWindow(QWidget* pParent) : QWidget(pParent, Qt::Window)
{
    setObjectName(QStringLiteral("logwindow"));
    setWindowTitle(QStringLiteral("Log"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* pLayout = new QVBoxLayout(this);
    m_pText = new QPlainTextEdit(this);
    m_pText->setObjectName(QStringLiteral("logtext"));
    m_pText->setReadOnly(true);
    m_pText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_pText->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_pText->setMaximumBlockCount(static_cast<int>(kLogCapacity));
    m_pText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    pLayout->addWidget(m_pText);

    auto* pButtons = new QDialogButtonBox(this);
    QPushButton* pCopy = pButtons->addButton(QStringLiteral("Copy &All"), QDialogButtonBox::ActionRole);
    QPushButton* pClose = pButtons->addButton(QDialogButtonBox::Close);
    connect(pCopy, &QPushButton::clicked, this, &CLogWindow::CopyAll);
    connect(pClose, &QPushButton::clicked, this, &QWidget::close);
    pLayout->addWidget(pButtons);
    resize(760, 360);

    g_pWindow = this;
    // Listening starts before the first Catch, so a line logged between the two is not lost; the
    // serial check keeps it from showing twice.
    SetLogListener(OnLogged);
    Catch();
}

CLogWindow::~CLogWindow()
{
    // A newer window may have taken over g_pWindow; the listener then stays for it.
    if (g_pWindow == this)
        SetLogListener({});
}

CLogWindow* CLogWindow::Current()
{
    return g_pWindow.data();
}

CLogWindow* CLogWindow::Show(QWidget* pParent)
{
    CLogWindow* pWindow = g_pWindow.data();
    if (pWindow == nullptr)
        pWindow = new CLogWindow(pParent);
    pWindow->show();
    pWindow->raise();
    pWindow->activateWindow();
    return pWindow;
}

void CLogWindow::Catch()
{
    const std::vector<LogEntry> entries = LogSnapshot();
    QScrollBar* pBar = m_pText->verticalScrollBar();
    // Read before appending, which raises the maximum.
    const bool bAtEnd = pBar->value() == pBar->maximum();
    for (const LogEntry& entry : entries) {
        // With 7 shown last, a snapshot of 5 to 9 adds only 8 and 9.
        if (entry.nSerial <= m_nShownSerial)
            continue;
        m_pText->appendPlainText(QString::fromStdString(FormatLogLine(entry)));
        m_nShownSerial = entry.nSerial;
    }
    // Newest last, and in view unless the user scrolled back to read.
    if (bAtEnd)
        pBar->setValue(pBar->maximum());
}

QString CLogWindow::Text() const
{
    return m_pText->toPlainText();
}

void CLogWindow::CopyAll() const
{
    QApplication::clipboard()->setText(Text());
}
