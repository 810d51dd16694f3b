/*
 * Claims a well-known name on the bus for the running program, publishes one document object under
 * it, and keeps the activation file, from which the bus starts the program on demand, in step with
 * the executable. RegisterAll must succeed before PublishDocument does anything, and the
 * destructor undoes both. The static half works on files: RenewRegistration first asks
 * IsInstalledService about the system directories, then removes or writes the user's file.
 * ServiceFileText and FirstExecWord are counterparts, one quoting the program and the other
 * reading it back.
 */
#include "Automation.h"

#include "EventLog.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

const char* const CAutomationServer::kServiceName = "VeltraneMedia.Document";
const char* const CAutomationServer::kObjectPath = "/VeltraneMedia/Document";
const char* const CAutomationServer::kInterfaceName = "VeltraneMedia.Document";

namespace {
// The document's dispatch interface: it has a name and nothing else.
class CDocumentAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "VeltraneMedia.Document")
    // Spelled out: Qt leaves an interface without members out of introspection.
    Q_CLASSINFO("D-Bus Introspection", "  <interface name=\"VeltraneMedia.Document\">\n  </interface>\n")
public:
    explicit CDocumentAdaptor(QObject* pDocument) : QDBusAbstractAdaptor(pDocument) {}
};

// Quotes an Exec word the way the bus daemon's shell-like parser reads it.
QString ExecWord(const QString& strWord)
{
    static const QString kPlain = QStringLiteral(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@%");
    // An empty word must be quoted too, or it would vanish from the Exec line.
    bool bPlain = !strWord.isEmpty();
    for (QChar c : strWord)
        bPlain = bPlain && kPlain.contains(c);
    if (bPlain)
        return strWord;
    QString strQuoted = strWord;
    // A single quote cannot be escaped inside single quotes, so each one closes the quotes, adds
    // an escaped quote and opens them again: it's becomes 'it'\''s'.
    strQuoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + strQuoted + QLatin1Char('\'');
}

// The first word of an Exec value as the bus daemon reads it: quotes
// removed, backslash escapes outside single quotes taken literally.
QString FirstExecWord(const QString& strExec)
{
    // cQuote holds the quote character that is open, or null outside quotes. Quoted and bare
    // pieces join into one word, so /opt/'my app'/run -Automation gives /opt/my app/run; an
    // unclosed quote takes in the rest of the text.
    QString strWord;
    QChar cQuote;
    for (qsizetype i = 0; i < strExec.size(); ++i) {
        const QChar c = strExec[i];
        if (!cQuote.isNull()) {
            if (c == cQuote)
                cQuote = QChar();
            else if (c == QLatin1Char('\\') && cQuote == QLatin1Char('"') && i + 1 < strExec.size())
                strWord += strExec[++i];
            else
                strWord += c;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            cQuote = c;
        } else if (c == QLatin1Char('\\') && i + 1 < strExec.size()) {
            strWord += strExec[++i];
        } else if (c.isSpace()) {
            if (!strWord.isEmpty())
                break;
        } else {
            strWord += c;
        }
    }
    return strWord;
}
}

CAutomationServer::CAutomationServer(QDBusConnection connection) : m_connection(std::move(connection)) {}

CAutomationServer::~CAutomationServer()
{
    if (!m_bRegistered)
        return;
    m_connection.unregisterObject(QString::fromLatin1(kObjectPath));
    m_connection.unregisterService(QString::fromLatin1(kServiceName));
}

bool CAutomationServer::RegisterAll()
{
    if (m_bRegistered)
        return true;
    if (!m_connection.isConnected() || m_connection.interface() == nullptr)
        return false;
    // Never queue for the name: a program that does not get it at once runs
    // without automation rather than taking over later.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        m_connection.interface()->registerService(QString::fromLatin1(kServiceName),
                                                  QDBusConnectionInterface::DontQueueService,
                                                  QDBusConnectionInterface::DontAllowReplacement);
    // An error reply and a name held by another program both leave the flag false, so a later call
    // tries again.
    m_bRegistered = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    return m_bRegistered;
}

bool CAutomationServer::PublishDocument(QObject* pDocument)
{
    if (!m_bRegistered || pDocument == nullptr)
        return false;
    const QString strPath = QString::fromLatin1(kObjectPath);
    if (m_connection.objectRegisteredAt(strPath) != nullptr)
        return false;
    // A document that already carries the adaptor keeps it; a second one would offer the same
    // interface twice. Only direct children are searched, because an adaptor belongs to the object
    // that is its parent.
    if (pDocument->findChild<CDocumentAdaptor*>(QString(), Qt::FindDirectChildrenOnly) == nullptr)
        new CDocumentAdaptor(pDocument);
    // ExportAdaptors exposes what the attached adaptors declare, and not the document's own slots,
    // signals or properties.
    return m_connection.registerObject(strPath, pDocument, QDBusConnection::ExportAdaptors);
}

QString CAutomationServer::DefaultServiceDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/dbus-1/services");
}

QString CAutomationServer::ServiceFilePath(const QString& strServiceDir)
{
    return strServiceDir + QLatin1Char('/') + QString::fromLatin1(kServiceName) + QStringLiteral(".service");
}

QStringList CAutomationServer::SystemServiceDirectories()
{
    // The standard locations include the user's writable directory, which has to be left out:
    // otherwise the user's own file would pass for an installed one, and RenewRegistration could
    // remove it.
    const QString strUser = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QStringList dirs;
    for (const QString& strData : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        if (strData != strUser)
            dirs << strData + QStringLiteral("/dbus-1/services");
    }
    return dirs;
}

QString CAutomationServer::ServiceFileText(const QString& strExecutable)
{
    // For /opt/my app/run the last line is Exec='/opt/my app/run' -Automation. ProgramOfOwnFile
    // compares files with this text byte for byte, so a change here makes files written earlier
    // count as someone's own.
    return QStringLiteral("[D-BUS Service]\nName=") + QString::fromLatin1(kServiceName) + QStringLiteral("\nExec=") +
           ExecWord(strExecutable) + QStringLiteral(" -Automation\n");
}

bool CAutomationServer::IsInstalledService(const QString& strExecutable, const QStringList& systemDirs)
{
    // The canonical path is empty for a file that does not exist; stopping here keeps a missing
    // program from matching an Exec line whose program is missing as well.
    const QString strProgram = QFileInfo(strExecutable).canonicalFilePath();
    if (strProgram.isEmpty())
        return false;
    for (const QString& strDir : systemDirs) {
        QFile file(ServiceFilePath(strDir));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The first file found is the one the bus uses.
        while (!file.atEnd()) {
            const QString strLine = QString::fromUtf8(file.readLine()).trimmed();
            if (strLine.startsWith(QLatin1String("Exec=")))
                return QFileInfo(FirstExecWord(strLine.mid(5))).canonicalFilePath() == strProgram;
        }
        // A file without an Exec= line still hides those in later directories.
        return false;
    }
    return false;
}

QString CAutomationServer::ProgramOfOwnFile(const QString& strPath)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.read(64 * 1024);
    const QByteArray exec = "\nExec=";
    const qsizetype nAt = text.indexOf(exec);
    if (nAt < 0)
        return {};
    const qsizetype nFrom = nAt + exec.size();
    // If no newline follows, the rest of the text is taken, and the comparison below then turns
    // the file down, because ServiceFileText ends in a newline.
    const QString strProgram = FirstExecWord(QString::fromUtf8(text.mid(nFrom, text.indexOf('\n', nFrom) - nFrom)));
    // Every build wrote exactly this text; a file that differs in a byte is
    // someone's own.
    if (strProgram.isEmpty() || ServiceFileText(strProgram).toUtf8() != text)
        return {};
    return strProgram;
}

CAutomationServer::Registration CAutomationServer::RenewRegistration(const QString& strExecutable,
                                                                     const QString& strUserDir,
                                                                     const QStringList& systemDirs)
{
    const QString strPath = ServiceFilePath(strUserDir);
    if (IsInstalledService(strExecutable, systemDirs)) {
        // The user's file comes first in the bus's search, so one an earlier
        // build wrote would go on starting that build, or nothing.
        const QString strProgram = ProgramOfOwnFile(strPath);
        if (strProgram.isEmpty())
            return Registration::Installed;
        const QFileInfo program(strProgram);
        // IsInstalledService has found strExecutable to exist, so its canonical path is not empty,
        // and a vanished program, whose path is empty, cannot pass for this one.
        const bool bSelf = program.canonicalFilePath() == QFileInfo(strExecutable).canonicalFilePath();
        if (!bSelf && program.exists())
            return Registration::Installed;
        const QString strWhat = QStringLiteral("the activation file %1 that an earlier start wrote for %2 (%3)")
                                    .arg(strPath, strProgram,
                                         bSelf ? QStringLiteral("this program") : QStringLiteral("no longer there"));
        if (!QFile::remove(strPath)) {
            LogEvent(LogLevel::Warning, QStringLiteral("Cannot remove %1; the bus reads it before the installed one")
                                            .arg(strWhat).toStdString());
            return Registration::Failed;
        }
        LogEvent(LogLevel::Notice,
                 QStringLiteral("Removed %1: the installed one starts this program").arg(strWhat).toStdString());
        return Registration::Removed;
    }
    const QByteArray text = ServiceFileText(strExecutable).toUtf8();
    // Bytes are compared so that a file already up to date is not touched; a missing or unreadable
    // one falls through and is written.
    QFile current(strPath);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == text)
        return Registration::Unchanged;
    current.close();
    if (!QDir().mkpath(strUserDir))
        return Registration::Failed;
    // Replaced whole, so a reader never sees half a file.
    QSaveFile file(strPath);
    if (!file.open(QIODevice::WriteOnly))
        return Registration::Failed;
    // The result of write needs no check here: QSaveFile remembers a write error, and commit then
    // returns false and leaves the old file as it was.
    file.write(text);
    return file.commit() ? Registration::Written : Registration::Failed;
}

#include "Automation.moc"
