#pragma once
// The application's printer: the one File Print Setup changes and printing uses.
class QPrinter;
class QWidget;

QPrinter& AfxGetPrinter();
// File Print Setup: a modal dialog for the printer's page settings.
void DoPrintSetupDialog(QWidget* pParent);
