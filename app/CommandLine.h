#pragma once
// The program's command line: the shell command it asks for, the file it
// names, the embedded and automation switches, and our own long options.
//
// Only the known switch words count as switches (with "-" or "/", any case),
// so an argument starting with "/", an absolute path among them, is a file.
// An argument starting with "-" that is no known switch (ours or Qt's own)
// is a usage error; after "--" every argument is a file.
#include <QStringList>
#include <string>

class CCommandLineInfo {
public:
    enum ShellCommand { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppUnregister, FileNothing = -1 };

    ShellCommand m_nShellCommand = FileNew;
    bool m_bRunEmbedded = false;    // -Embedding
    bool m_bRunAutomation = false;  // -Automation
    std::string m_strFileName;
    std::string m_strPrinterName;   // -pt file printer driver port
    std::string m_strDriverName;
    std::string m_strPortName;

    bool m_bShowHelp = false;       // --help, -h, -?, /?
    bool m_bShowVersion = false;    // --version, -V
    bool m_bHasTraceFile = false;   // --trace FILE
    std::string m_strTraceFile;

    // The settings file this command line names: the file of an open command,
    // otherwise empty (the default file).
    std::string SettingsPath() const;
};

// Parses the arguments that follow the program name. Returns false with a
// one-line message in strError on a usage error (an unknown option, an
// option that lacks its value).
bool ParseCommandLine(const QStringList& arguments, CCommandLineInfo& rInfo, std::string& strError);

// The answers to --help and --version.
std::string CommandLineHelp(const std::string& strProgram);
std::string CommandLineVersion(const std::string& strProgram);
