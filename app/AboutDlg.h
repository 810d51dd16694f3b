#pragma once
// The About box: the product's version and notice of rights, and OK.
#include <QDialog>

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    // Without a parent the box is owned by the active window, over which it is shown.
    explicit CAboutDlg(QWidget* pParent = nullptr);

    int DoModal() { return exec(); }
};
