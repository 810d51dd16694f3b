/*
 * Builds a fixed-size box of two text lines and an OK button, all placed by one CDialogUnits made
 * from the dialog's own font.
 */
#include "AboutDlg.h"

#include "DialogUnits.h"
#include "Resources.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* pParent)
    : QDialog(pParent != nullptr ? pParent : QApplication::activeWindow(),
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("dialog100"));
    setWindowTitle(QString::fromUtf8(kAboutCaption));
    // The dialog and the unit conversion share this font, so the boxes below scale with the text
    // drawn in them.
    const QFont font = DialogFont();
    setFont(font);
    const CDialogUnits du(font);

    // Laid out in dialog units as the form was designed.
    auto* pVersion = new QLabel(QString::fromUtf8(kAboutVersionLine), this);
    pVersion->setTextFormat(Qt::PlainText);
    pVersion->setGeometry(du.Rect(5, 10, 115, 8));

    auto* pNotice = new QLabel(QString::fromUtf8(kAboutNoticeLine), this);
    pNotice->setTextFormat(Qt::PlainText);
    pNotice->setGeometry(du.Rect(5, 25, 205, 8));

    auto* pOk = new QPushButton(QStringLiteral("OK"), this);
    pOk->setObjectName(QStringLiteral("IDOK"));
    pOk->setDefault(true);
    pOk->setGeometry(du.Rect(160, 5, 50, 14));
    connect(pOk, &QPushButton::clicked, this, &QDialog::accept);

    // The button ends at 160 + 50 = 210 units, which leaves a margin of 4 at the right edge.
    setFixedSize(du.Size(214, 40));
}
