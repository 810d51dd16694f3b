/*
 * Works out which X display Qt would choose from the arguments and the environment, and tests with
 * a brief connection whether a display can be opened.
 */
#include "DisplayCheck.h"

#include <X11/Xlib.h>

#include <cstdlib>

std::optional<std::string> DisplayQtWouldOpen(const QStringList& arguments)
{
    std::optional<std::string> display;
    QString strPlatform = qEnvironmentVariable("QT_QPA_PLATFORM");
    // A switch overrides the environment, and the last one given wins. The loop stops one short of
    // the end, so a switch without a value is ignored.
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        const QString& strArgument = arguments[i];
        if (strArgument == QLatin1String("-platform") || strArgument == QLatin1String("--platform"))
            strPlatform = arguments[i + 1];
        else if (strArgument == QLatin1String("-display") || strArgument == QLatin1String("--display"))
            display = arguments[i + 1].toStdString();
    }
    // "xcb" may carry options after a colon; no platform means xcb here.
    if (!strPlatform.isEmpty() && strPlatform.section(QLatin1Char(':'), 0, 0) != QLatin1String("xcb"))
        return std::nullopt;
    // Qt goes to Wayland by itself when only Wayland is there.
    if (strPlatform.isEmpty() && !display && qEnvironmentVariableIsEmpty("DISPLAY")
        && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return std::nullopt;
    if (!display) {
        const char* pszDisplay = std::getenv("DISPLAY");
        display = pszDisplay != nullptr ? pszDisplay : "";
    }
    return display;
}

bool CanOpenDisplay(const std::string& strName)
{
    // Null makes Xlib take the name from DISPLAY itself. The connection serves only as the test
    // and is closed again.
    Display* pDisplay = XOpenDisplay(strName.empty() ? nullptr : strName.c_str());
    if (pDisplay == nullptr)
        return false;
    XCloseDisplay(pDisplay);
    return true;
}
