#pragma once
// View > Log: the event log's last lines, newest last, as stderr has them,
// in a window of its own beside the main window. The text can be selected
// and copied; Copy All takes every line.
#include <QWidget>
#include <cstdint>

class QPlainTextEdit;

class CLogWindow : public QWidget {
    Q_OBJECT
public:
    explicit CLogWindow(QWidget* pParent = nullptr);
    ~CLogWindow() override;

    // The one log window, made when none is open, shown and brought forward.
    static CLogWindow* Show(QWidget* pParent);
    // The open log window; null when there is none.
    static CLogWindow* Current();

    QString Text() const;
    void CopyAll() const;
    // Adds the lines logged since the last ones shown.
    void Catch();

private:
    QPlainTextEdit* m_pText = nullptr;
    uint64_t m_nShownSerial = 0;
};
