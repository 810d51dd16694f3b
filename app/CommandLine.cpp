/*
 * Turns the argument list into a CCommandLineInfo and supplies the help and version texts.
 * ParseCommandLine walks the arguments once and offers each to a chain of tests: our long options,
 * the switch words, Qt's own options, and last the file slots. The order of the tests decides what
 * an ambiguous word means. The shell command is settled only after the walk, and SettingsPath
 * relies on that result.
 */
#include "CommandLine.h"

#include <QFile>

namespace {
// Uses Qt's encoding for file names, so the bytes can be handed to file functions that take a
// narrow path.
std::string Bytes(const QString& str)
{
    return QFile::encodeName(str).toStdString();
}

// Applies a switch word (without its "-" or "/"); false when it is none.
bool ParseSwitch(const QString& strWord, CCommandLineInfo& rInfo)
{
    // Compares the whole word, so "-P" is the print switch while "-platform" falls through to the
    // Qt options.
    auto is = [&strWord](const char* pszWord) {
        return strWord.compare(QLatin1String(pszWord), Qt::CaseInsensitive) == 0;
    };
    // The command switches share one field, so the last one given wins; the embedded and
    // automation flags add up independently of it.
    if (is("pt"))
        rInfo.m_nShellCommand = CCommandLineInfo::FilePrintTo;
    else if (is("p"))
        rInfo.m_nShellCommand = CCommandLineInfo::FilePrint;
    else if (is("Unregister") || is("Unregserver"))
        rInfo.m_nShellCommand = CCommandLineInfo::AppUnregister;
    else if (is("dde"))
        rInfo.m_nShellCommand = CCommandLineInfo::FileDDE;
    else if (is("Embedding"))
        rInfo.m_bRunEmbedded = true;
    else if (is("Automation"))
        rInfo.m_bRunAutomation = true;
    else
        return false;
    return true;
}

// Qt's own options, which QApplication takes off the command line: known
// switches, never errors or files. Those in kQtValueOptions take the next
// argument as their value (or one after "=").
const char* const kQtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
const char* const kQtValueOptions[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                       "qwindowgeometry", "qwindowicon", "qwindowtitle", "session", "display",
                                       "geometry", "title", "style", "stylesheet", "qmljsdebugger", "name",
                                       "visual", "fontengine", "dialogs"};

// How many arguments a Qt option at arguments[i] spans: 0 when it is none.
qsizetype QtOptionLength(const QStringList& arguments, qsizetype i)
{
    QString strWord = arguments[i];
    if (!strWord.startsWith(u'-'))
        return 0;
    // One or two dashes are equal here: "-style" and "--style" both leave "style". Unlike the
    // switch words, these names are matched with their case.
    strWord.remove(0, strWord.startsWith(QLatin1String("--")) ? 2 : 1);
    for (const char* pszName : kQtFlagOptions)
        if (strWord == QLatin1String(pszName))
            return 1;
    for (const char* pszName : kQtValueOptions) {
        // A value option at the very end of the line spans only itself, so the caller never steps
        // past the list.
        if (strWord == QLatin1String(pszName))
            return i + 1 < arguments.size() ? 2 : 1;
        // With "=" the value is part of the same argument: "-style=fusion" spans 1, "-style
        // fusion" spans 2.
        if (strWord.startsWith(QLatin1String(pszName) + u'='))
            return 1;
    }
    return 0;
}

// A file argument: the first is the file; a print-to command takes three more.
void ParseFile(const QString& strArgument, CCommandLineInfo& rInfo)
{
    // Slots fill in order and an empty string marks a free one. Without a print-to command, a
    // second file is dropped silently. The command is the one known so far, so -pt must come
    // before the printer name to have it kept.
    if (rInfo.m_strFileName.empty())
        rInfo.m_strFileName = Bytes(strArgument);
    else if (rInfo.m_nShellCommand != CCommandLineInfo::FilePrintTo)
        return;
    else if (rInfo.m_strPrinterName.empty())
        rInfo.m_strPrinterName = Bytes(strArgument);
    else if (rInfo.m_strDriverName.empty())
        rInfo.m_strDriverName = Bytes(strArgument);
    else if (rInfo.m_strPortName.empty())
        rInfo.m_strPortName = Bytes(strArgument);
}
}

std::string CCommandLineInfo::SettingsPath() const
{
    // Only FileOpen yields a path. A file given with -p keeps the command FilePrint, so the result
    // is empty.
    return m_nShellCommand == FileOpen ? m_strFileName : std::string();
}

bool ParseCommandLine(const QStringList& arguments, CCommandLineInfo& rInfo, std::string& strError)
{
    // Once set, this skips every option test below, so that even "--help" after "--" is taken as a
    // file.
    bool bOptionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& strArgument = arguments[i];
        if (!bOptionsEnded) {
            if (strArgument == QLatin1String("--")) {
                bOptionsEnded = true;
                continue;
            }
            if (strArgument == QLatin1String("--help") || strArgument == QLatin1String("-h")
                || strArgument == QLatin1String("-?") || strArgument == QLatin1String("/?")) {
                // Parsing goes on after a help or version request, so a usage error later on the
                // line still makes the call fail.
                rInfo.m_bShowHelp = true;
                continue;
            }
            if (strArgument == QLatin1String("--version") || strArgument == QLatin1String("-V")) {
                rInfo.m_bShowVersion = true;
                continue;
            }
            if (strArgument == QLatin1String("--trace")) {
                if (i + 1 >= arguments.size()) {
                    strError = "option '--trace' requires an argument";
                    return false;
                }
                rInfo.m_bHasTraceFile = true;
                // Takes the next argument whatever it looks like, which lets "--trace -" through;
                // the increment keeps the loop from reading it again.
                rInfo.m_strTraceFile = Bytes(arguments[++i]);
                continue;
            }
            if (strArgument.startsWith(QLatin1String("--trace="))) {
                rInfo.m_bHasTraceFile = true;
                // The prefix "--trace=" is 8 characters long, so "--trace=a.log" gives "a.log".
                // Nothing after the "=" gives an empty name with the flag still set.
                rInfo.m_strTraceFile = Bytes(strArgument.mid(8));
                continue;
            }
            // A word that is no switch goes on to the tests below: "/tmp/a.ini" fails here, has no
            // leading dash, and ends up as a file.
            if (strArgument.size() > 1 && (strArgument[0] == u'-' || strArgument[0] == u'/') &&
                ParseSwitch(strArgument.mid(1), rInfo))
                continue;
            if (const qsizetype nQtLength = QtOptionLength(arguments, i)) {
                // The loop adds the last step itself: for a span of 2, i moves by 1 here and by 1
                // there.
                i += nQtLength - 1;
                continue;
            }
            // A mistyped option must not become the name of a settings file.
            if (strArgument.startsWith(u'-')) {
                strError = "unknown option '" + Bytes(strArgument) + "'";
                return false;
            }
        }
        ParseFile(strArgument, rInfo);
    }
    // Done after the walk because a command switch may follow the file name; a command other than
    // FileNew is left as it is.
    if (rInfo.m_nShellCommand == CCommandLineInfo::FileNew && !rInfo.m_strFileName.empty())
        rInfo.m_nShellCommand = CCommandLineInfo::FileOpen;
    return true;
}

std::string CommandLineHelp(const std::string& strProgram)
{
    return "Usage: " + strProgram + " [OPTION]... [SETTINGS-FILE]\n"
           "Connects to a motion-tracking server and drives the media player window\n"
           "from the tracker reports through the control matrix.\n"
           "\n"
           "  SETTINGS-FILE       the settings file, read at start-up and written at exit\n"
           "                      (default: VeltraneMedia.ini in the current directory)\n"
           "  --trace FILE        append a line for every player operation to FILE\n"
           "                      (\"-\": standard error)\n"
           "  -Embedding, -Automation\n"
           "                      start for automation on the session bus, without\n"
           "                      showing any window\n"
           "  -p, -pt, -dde, -Unregister, -Unregserver\n"
           "                      accepted and ignored; a file given with them is not\n"
           "                      used as the settings file\n"
           "  --                  every later argument is a file\n"
           "  -h, -?, /?, --help  display this help and exit\n"
           "  -V, --version       output version information and exit\n"
           "\n"
           "The switch words above may start with '/' instead of '-' and are matched in\n"
           "any case. Any other argument that starts with '-' is an error (exit status 2);\n"
           "a file whose name starts with '-' is given after '--' or as ./-name.\n"
           "Every other argument, an absolute path among them, is a file.\n";
}

std::string CommandLineVersion(const std::string& strProgram)
{
    // The literals are joined at compile time, so VELTRANE_VERSION must expand to a string
    // literal.
    return strProgram + " " VELTRANE_VERSION "\n";
}
