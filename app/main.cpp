// veltrane-media: the Veltrane Media Client.
#include "CommandLine.h"
#include "DisplayCheck.h"
#include "EventLog.h"
#include "GstStartup.h"
#include "MediaApp.h"
#include "PipelineWorker.h"
#include "ShutdownSignals.h"
#include "StderrPump.h"

#include <QApplication>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
const char kProgram[] = "veltrane-media";

using namespace std::chrono_literals;
// From the shutdown request (a signal, File Exit, the event loop's end) to
// the end of the process, whatever holds it up.
constexpr auto kShutdownLimit = 4500ms;
// How long the player's last pipelines may take to stop once the settings
// are saved; past it they are left behind and the process ends at once.
constexpr auto kPipelineStopLimit = 2500ms;
}

int main(int argc, char** argv)
{
    // A write to a peer that has gone (the X server's socket when the server
    // dies, a closed stderr pipe) must be an error to handle, not a signal
    // that ends the program before it saves its settings.
    std::signal(SIGPIPE, SIG_IGN);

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

    // The player window must be placed on the screen, which X11 allows; on a
    // Wayland desktop that means XWayland, unless the user chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    // Without a display Qt would abort; the settings are not touched.
    if (const auto display = DisplayQtWouldOpen(arguments); display && !CanOpenDisplay(*display)) {
        std::fprintf(stderr, "%s: cannot open the display (DISPLAY=%s)\n", kProgram, display->c_str());
        return 1;
    }

    // Nothing the program writes to stderr may hold it up, whoever reads it.
    StartStderrPump();

    // GStreamer loads its plugin registry while the display is opened and the
    // windows are made; the player waits for it only if it is not done by then.
    StartGStreamerInit();
    EnableShutdownDeadline(kShutdownLimit);

    QApplication application(argc, argv);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [] { ArmShutdownDeadline(); });
    // The application object lives inside the QApplication's lifetime, so its
    // windows go before the QApplication does.
    CMediaApp app;
    // Qt's own options (-platform, -display, ...) are gone from arguments() now.
    const int nExitCode = app.Run(QCoreApplication::arguments().mid(1));
    // The settings are saved; what is left is taking the windows and the
    // player down, which must not hold the end of the process.
    SetShutdownExitCode(nExitCode);
    ArmShutdownDeadline();
    SetPipelineShutdownLimit(kPipelineStopLimit, [nExitCode] {
        EndProcessSaying("the player's pipeline did not stop in time; the program ends without it", nExitCode);
    });
    return nExitCode;
}
