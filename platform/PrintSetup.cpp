#include "PrintSetup.h"

#include <QPageSetupDialog>
#include <QPrinter>

QPrinter& AfxGetPrinter()
{
    static QPrinter printer(QPrinter::HighResolution);
    return printer;
}

void DoPrintSetupDialog(QWidget* pParent)
{
    QPageSetupDialog dialog(&AfxGetPrinter(), pParent);
    dialog.exec();
}
