// veltrane-media: the Veltrane Media Client.
#include "CommandLine.h"
#include "GstStartup.h"
#include "MediaApp.h"

#include <QApplication>
#include <cstdio>

namespace {
const char kProgram[] = "veltrane-media";
}

int main(int argc, char** argv)
{
    // --help, --version and usage errors are answered before any display is
    // opened, so they work without one.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    CCommandLineInfo early;
    std::string strError;
    if (!ParseCommandLine(arguments, early, strError)) {
        std::fprintf(stderr, "%s: %s (try '%s --help')\n", kProgram, strError.c_str(), kProgram);
        return 2;
    }
    if (early.m_bShowHelp) {
        std::fputs(CommandLineHelp(kProgram).c_str(), stdout);
        return 0;
    }
    if (early.m_bShowVersion) {
        std::fputs(CommandLineVersion(kProgram).c_str(), stdout);
        return 0;
    }

    // GStreamer loads its plugin registry while the display is opened and the
    // windows are made; the player waits for it only if it is not done by then.
    StartGStreamerInit();

    // The player window must be placed on the screen, which X11 allows; on a
    // Wayland desktop that means XWayland, unless the user chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");

    QApplication application(argc, argv);
    // The application object lives inside the QApplication's lifetime, so its
    // windows go before the QApplication does.
    CMediaApp app;
    // Qt's own options (-platform, -display, ...) are gone from arguments() now.
    return app.Run(QCoreApplication::arguments().mid(1));
}
