#include "PrintSetup.h"

#include <QPageSetupDialog>
#include <QPrinter>

QPrinter& AfxGetPrinter()
{
    // Never destroyed: a printer must not outlive the application object's teardown order.
    static QPrinter* const pPrinter = new QPrinter(QPrinter::HighResolution);
    return *pPrinter;
}

void DoPrintSetupDialog(QWidget* pParent)
{
    QPageSetupDialog dialog(&AfxGetPrinter(), pParent);
    dialog.exec();
}
