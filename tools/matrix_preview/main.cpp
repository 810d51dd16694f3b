// Shows the matrix panel in an MDI child with sample rows and files, the way
// the program shows it, so that its look can be checked on a real display.
//
//   matrix_preview [--drop server|device|files] [--shot FILE]
//
// --drop opens that box of the Rate row (or the file list box) once the window
// manager has placed the window (a popup opened earlier lands where the window
// was before it got its decorations); --shot saves a picture of the screen
// once everything is shown, and quits.
#include "MatrixControls.h"
#include "MediaAppState.h"
#include "MediaMatrixView.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QTimer>

namespace {
void FillSampleSettings(CMediaSettings& settings)
{
    settings.m_font.CreatePointFont(80, "MS Sans Serif");
    settings.m_nServerCount = 1;
    settings.m_ppszServers = {"tracker.example.net"};
    struct Sample {
        int nServer, nDevice;
        bool bX, bY, bZ;
        double dOffset, dScale;
    };
    const Sample samples[kMediaPropertyCount] = {
        {1, 1, true, false, false, 0.0, 0.01},  {1, 0, false, false, false, 0.0, 1.0},
        {1, 2, false, true, false, -1.5, 0.25}, {1, 3, true, true, false, 320.0, 2.0},
        {1, 3, true, true, false, 0.0, 1.0},    {0, 0, false, false, false, 0.0, 1.0},
        {1, 4, false, false, true, -10000.0, 40.0}, {1, 11, true, false, false, 0.0, -100.0},
        {1, 5, false, false, true, 0.5, 1.0},
    };
    for (int i = 0; i < kMediaPropertyCount; ++i) {
        CMediaMatrixRow& row = settings.m_aRows[i];
        row.m_nServerIndex = samples[i].nServer;
        row.m_nDeviceIndex = samples[i].nDevice;
        row.m_bUseX = samples[i].bX;
        row.m_bUseY = samples[i].bY;
        row.m_bUseZ = samples[i].bZ;
        row.m_dOffset = samples[i].dOffset;
        row.m_dScale = samples[i].dScale;
    }
}
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"drop", "Opens the box: server, device or files.", "box"});
    parser.addOption({"shot", "Saves a picture of the screen to this file and quits.", "file"});
    parser.process(app);

    CMediaAppState state;
    FillSampleSettings(state.m_settings);

    QMainWindow mainWindow;
    auto* pArea = new QMdiArea;
    mainWindow.setCentralWidget(pArea);
    auto* pView = new CMediaMatrixView;
    auto* pChild = new QMdiSubWindow;
    pView->Create(pChild);
    pView->OnInitialUpdate();
    pChild->setWidget(pView);
    pChild->setWindowTitle(QStringLiteral("Matrix1"));
    pArea->addSubWindow(pChild);
    pChild->adjustSize();

    pView->SetFileChooser([](QWidget*, const QString&) {
        return std::optional<QStringList>(
            {QStringLiteral("/home/show/media/opening sequence.mp4"), QStringLiteral("/home/show/media/loop-a.webm"),
             QStringLiteral("/home/show/media/ambience.flac")});
    });
    pView->OnBrowse();

    mainWindow.resize(760, 480);
    mainWindow.move(20, 20);
    mainWindow.show();
    pChild->move(10, 10);

    const QString strDrop = parser.value("drop");
    QTimer::singleShot(2500, [&] {
        int nID = 0;
        if (strDrop == u"server")
            nID = IDC_ROW_SERVER + 2;
        else if (strDrop == u"device")
            nID = IDC_ROW_DEVICE + 2;
        else if (strDrop == u"files")
            nID = IDC_FILE_LIST;
        if (auto* pBox = qobject_cast<QComboBox*>(FindControl(pView, nID)))
            pBox->showPopup();
    });
    const QString strShot = parser.value("shot");
    if (!strShot.isEmpty()) {
        QTimer::singleShot(3500, [&] {
            QApplication::primaryScreen()->grabWindow(0).save(strShot);
            QApplication::quit();
        });
    }
    return app.exec();
}
