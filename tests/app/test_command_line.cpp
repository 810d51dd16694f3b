/*
 * Table-driven checks of ParseCommandLine, which turns an argument list into a CCommandLineInfo or
 * returns false with a message in a string. Each case parses into a new object and then compares
 * the resulting command, settings path and flags with the expected ones. The later tests cover
 * help and version, rejected words, the print-to fields, the trace option, and the version and
 * help texts.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

namespace {
using Cmd = CCommandLineInfo::ShellCommand;

// One row: the arguments as typed after the program name, and what parsing must leave. An empty
// pszSettingsPath means that no settings file was chosen, which also holds for the print and DDE
// rows although they name a file.
struct CommandLineCase {
    const char* pszName;
    QStringList arguments;
    Cmd eCommand;
    const char* pszSettingsPath;
    bool bEmbedded;
    bool bAutomation;
};

const CommandLineCase kCases[] = {
    {"no arguments: the default file", {}, Cmd::FileNew, "", false, false},
    {"relative file", {"show.ini"}, Cmd::FileOpen, "show.ini", false, false},
    // A leading "/" makes no switch of a path.
    {"absolute path", {"/home/me/show.ini"}, Cmd::FileOpen, "/home/me/show.ini", false, false},
    {"unknown slash word is a file", {"/foo"}, Cmd::FileOpen, "/foo", false, false},
    {"after -- a dash word is a file", {"--", "-h"}, Cmd::FileOpen, "-h", false, false},
    {"dot slash dash name is a file", {"./-h"}, Cmd::FileOpen, "./-h", false, false},
    // Qt's own options, should QApplication have left them, are neither files nor errors.
    {"Qt option with its value", {"-platform", "offscreen", "show.ini"}, Cmd::FileOpen, "show.ini", false, false},
    {"Qt option with =", {"-style=fusion", "-reverse"}, Cmd::FileNew, "", false, false},
    {"only the first file counts", {"a.ini", "b.ini"}, Cmd::FileOpen, "a.ini", false, false},
    {"print: default file", {"-p", "doc.med"}, Cmd::FilePrint, "", false, false},
    {"print with slash, upper case", {"/P", "doc.med"}, Cmd::FilePrint, "", false, false},
    {"print to", {"-pt", "doc.med", "lp0", "drv", "port"}, Cmd::FilePrintTo, "", false, false},
    {"dde", {"-dde", "show.ini"}, Cmd::FileDDE, "", false, false},
    {"unregister", {"-Unregister"}, Cmd::AppUnregister, "", false, false},
    {"unregserver, any case", {"/UNREGSERVER"}, Cmd::AppUnregister, "", false, false},
    {"embedding keeps the file", {"-Embedding", "show.ini"}, Cmd::FileOpen, "show.ini", true, false},
    {"automation, slash and lower case", {"/automation"}, Cmd::FileNew, "", false, true},
    {"after -- a switch word is a file", {"--", "-p"}, Cmd::FileOpen, "-p", false, false},
    {"trace value is no file", {"--trace", "/tmp/t.log"}, Cmd::FileNew, "", false, false},
    {"trace= value is no file", {"--trace=-", "x.ini"}, Cmd::FileOpen, "x.ini", false, false},
    {"lone slash is a file", {"/"}, Cmd::FileOpen, "/", false, false},
};

TEST(CommandLine, ShellCommandFileAndSwitches)
{
    for (const CommandLineCase& c : kCases) {
        // A failed ASSERT_TRUE below leaves the whole test, so later rows do not run; this name
        // tells which row stopped it.
        SCOPED_TRACE(c.pszName);
        // New for each row, so that a flag set by one row, such as m_bRunEmbedded, cannot show up
        // in the next.
        CCommandLineInfo info;
        std::string strError;
        ASSERT_TRUE(ParseCommandLine(c.arguments, info, strError));
        EXPECT_EQ(info.m_nShellCommand, c.eCommand);
        EXPECT_EQ(info.SettingsPath(), c.pszSettingsPath);
        EXPECT_EQ(info.m_bRunEmbedded, c.bEmbedded);
        EXPECT_EQ(info.m_bRunAutomation, c.bAutomation);
    }
}

TEST(CommandLine, HelpAndVersionSpellings)
{
    // Hides the file-level kCases inside this test.
    const struct {
        const char* pszArgument;
        bool bHelp;
        bool bVersion;
    } kCases[] = {
        {"-h", true, false}, {"-?", true, false}, {"/?", true, false}, {"--help", true, false},
        {"-V", false, true}, {"--version", false, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszArgument);
        CCommandLineInfo info;
        std::string strError;
        ASSERT_TRUE(ParseCommandLine({QString::fromLatin1(c.pszArgument)}, info, strError));
        EXPECT_EQ(info.m_bShowHelp, c.bHelp);
        EXPECT_EQ(info.m_bShowVersion, c.bVersion);
        // Matters most for "/?": other slash words such as "/foo" are taken as files, but this one
        // must not be.
        EXPECT_TRUE(info.SettingsPath().empty());
    }
}

// A dash word that is no switch is an error that names it, wherever it stands.
TEST(CommandLine, UnknownDashWordIsAnError)
{
    // The rejected word must be the last in its row, because the check below looks for
    // arguments.last(). "-H" fails although "-h" is help, so case counts here, unlike for "/P".
    const QStringList kCases[] = {{"-foo"}, {"-"}, {"show.ini", "-v"}, {"--helpme"}, {"-H"}, {"--trace=x", "-x"}};
    for (const QStringList& arguments : kCases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        CCommandLineInfo info;
        std::string strError;
        EXPECT_FALSE(ParseCommandLine(arguments, info, strError));
        // The quotes are part of the search: for "-foo" the message must contain '-foo' with both
        // quotes, so a longer word containing it would not match.
        EXPECT_NE(strError.find("'" + arguments.last().toStdString() + "'"), std::string::npos) << strError;
        EXPECT_EQ(strError.find('\n'), std::string::npos);
    }
}

TEST(CommandLine, PrintToTakesPrinterDriverAndPort)
{
    CCommandLineInfo info;
    std::string strError;
    // Four words follow the switch as file, printer, driver and port; a fifth, "extra", is
    // accepted without an error.
    ASSERT_TRUE(ParseCommandLine({"/pt", "doc.med", "lp0", "drv", "port", "extra"}, info, strError));
    EXPECT_EQ(info.m_strFileName, "doc.med");
    EXPECT_EQ(info.m_strPrinterName, "lp0");
    EXPECT_EQ(info.m_strDriverName, "drv");
    EXPECT_EQ(info.m_strPortName, "port");
}

TEST(CommandLine, LongOptions)
{
    CCommandLineInfo info;
    std::string strError;
    // Directly after --trace a lone "-" is its value, though by itself it is an error. The option
    // takes just one word, so --help is still recognised.
    ASSERT_TRUE(ParseCommandLine({"--version", "--trace", "-", "--help"}, info, strError));
    EXPECT_TRUE(info.m_bShowVersion);
    EXPECT_TRUE(info.m_bShowHelp);
    EXPECT_TRUE(info.m_bHasTraceFile);
    EXPECT_EQ(info.m_strTraceFile, "-");

    // A separate object, since info already holds a trace file from the parse above.
    CCommandLineInfo missing;
    EXPECT_FALSE(ParseCommandLine({"show.ini", "--trace"}, missing, strError));
    EXPECT_NE(strError.find("--trace"), std::string::npos);

    EXPECT_EQ(CommandLineVersion("veltrane-media"), "veltrane-media 1.0.1.10305\n");
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the text free.
    EXPECT_EQ(CommandLineHelp("veltrane-media").rfind("Usage: veltrane-media ", 0), 0u);
}
}
