/*
 * Checks two sides of the automation server: how it claims its name on the session bus and
 * publishes one document there, and how the activation file for that name is written, kept or
 * removed. The bus tests act as client and server in one process over separate connections, so
 * answers arrive only while the test runs the event loop. The file tests need no bus: they build
 * folders under a temporary directory, call RenewRegistration and compare both its result and the
 * bytes on disk. The last test ties the file made by the build to the text the program itself
 * would produce.
 */
#include "Automation.h"
#include "EventLog.h"
#include "MessageBoxRecorder.h"

#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {
const QString kName = QString::fromLatin1(CAutomationServer::kServiceName);

// A second connection to the session bus stands for another program.
QDBusConnection OtherProgram(const char* pszName)
{
    // The connection name keeps this apart from the shared sessionBus() connection, so the daemon
    // sees a different client. Qt holds the connection under that name until disconnectFromBus is
    // called with it, which is why each test ends with that call.
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QString::fromLatin1(pszName));
}

bool NameOwned(QDBusConnection& bus)
{
    return bus.interface()->isServiceRegistered(kName).value();
}

class Automation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so a machine without a session
        // bus reports a skip and not a failure.
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (run under scripts/with-session.sh)";
    }
};

TEST_F(Automation, OneRunningProgramHoldsTheName)
{
    QDBusConnection client = OtherProgram("client");
    {
        // The inner block sets the lifetimes: the documents are destroyed before the server, and
        // the server before the check that the name is free again.
        CAutomationServer server;
        ASSERT_TRUE(server.RegisterAll());
        {
            QObject closedDocument;
            ASSERT_TRUE(server.PublishDocument(&closedDocument));
        }
        // A document that went leaves its place to the next one.
        QObject document;
        ASSERT_TRUE(server.PublishDocument(&document));
        QObject secondDocument;
        // Unlike the closed document above, the first one is still alive here, so its place is
        // taken and the second is refused.
        EXPECT_FALSE(server.PublishDocument(&secondDocument));
        EXPECT_TRUE(NameOwned(client));

        // Another program asks the published document what it offers.
        QDBusMessage call = QDBusMessage::createMethodCall(kName, QString::fromLatin1(CAutomationServer::kObjectPath),
                                                           QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                           QStringLiteral("Introspect"));
        // The call has to be asynchronous. The object that answers lives in this same thread, so a
        // blocking call would hold up the event loop that must deliver the answer; qWaitFor keeps
        // that loop running.
        QDBusPendingCallWatcher watcher(client.asyncCall(call));
        ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.isFinished(); }, 10000));
        QDBusPendingReply<QString> reply = watcher;
        ASSERT_TRUE(reply.isValid()) << reply.error().message().toStdString();
        const QString strXml = reply.value();
        const QString strInterface = QStringLiteral("<interface name=\"VeltraneMedia.Document\"");
        const qsizetype nAt = strXml.indexOf(strInterface);
        ASSERT_GE(nAt, 0) << strXml.toStdString();
        // The search starts at the document's own interface and stops at its first closing tag.
        // Standard interfaces such as Introspectable may list methods in the same XML, and they
        // must not count against the document.
        const qsizetype nEnd = strXml.indexOf(QStringLiteral("</interface>"), nAt);
        const QString strBody = strXml.mid(nAt, nEnd - nAt);
        EXPECT_FALSE(strBody.contains(QStringLiteral("<method"))) << strBody.toStdString();
        EXPECT_FALSE(strBody.contains(QStringLiteral("<property"))) << strBody.toStdString();
    }
    // The name goes with the server.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !NameOwned(client); }, 10000));
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));

    // One test for both, so that parallel test processes never race for the name.
    SCOPED_TRACE("name held by another program");
    QDBusConnection other = OtherProgram("first-instance");
    // The name has to be taken before RegisterAll runs, so that the server meets an owner on
    // another connection.
    ASSERT_TRUE(other.registerService(kName));
    MessageBoxRecorder boxes;
    CAutomationServer server;
    EXPECT_FALSE(server.RegisterAll());
    QObject document;
    EXPECT_FALSE(server.PublishDocument(&document));
    // Losing the name is reported through the return values alone; an entry in the recorder would
    // mean that the user had been shown a box.
    EXPECT_TRUE(boxes.texts.empty());
    other.unregisterService(kName);
    QDBusConnection::disconnectFromBus(QStringLiteral("first-instance"));
}

TEST(AutomationWithoutBus, RunsOnSilently)
{
    MessageBoxRecorder boxes;
    // No socket exists at this address, so the server gets a connection that was never made. The
    // test stands outside the fixture because it has to run without a session bus too.
    CAutomationServer server(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                           QStringLiteral("nobus")));
    EXPECT_FALSE(server.RegisterAll());
    QObject document;
    EXPECT_FALSE(server.PublishDocument(&document));
    EXPECT_TRUE(boxes.texts.empty());
    QDBusConnection::disconnectFromBus(QStringLiteral("nobus"));
}

// The marker text keeps a file that cannot be opened apart from an empty one, and shows up in the
// output of a failed comparison.
QByteArray ReadAll(const QString& strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Creates the parent folders before opening, since QFile does not make them. WriteOnly also
// truncates, so a longer earlier text leaves no tail behind.
bool WriteAll(const QString& strPath, const QByteArray& data)
{
    QFile file(strPath);
    return QDir().mkpath(QFileInfo(strPath).path()) && file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

using Registration = CAutomationServer::Registration;

TEST(AutomationRegistry, WritesTheUserFileOnlyWhenItsTextChanges)
{
    // The user's own directory, as the bus daemon looks for it.
    EXPECT_TRUE(CAutomationServer::DefaultServiceDirectory().endsWith(QStringLiteral("/share/dbus-1/services")));

    QTemporaryDir dataDir;
    ASSERT_TRUE(dataDir.isValid());
    const QString strDir = dataDir.filePath(QStringLiteral("dbus-1/services"));
    const QString strFile = strDir + QStringLiteral("/VeltraneMedia.Document.service");
    const QString strProgram = QStringLiteral("/opt/veltrane/bin/veltrane-media");

    // With no system directories given, only the user's file counts. The target folder does not
    // exist yet, so the call has to create it as well.
    EXPECT_EQ(CAutomationServer::RenewRegistration(strProgram, strDir, {}), Registration::Written);
    EXPECT_EQ(ReadAll(strFile), QByteArray("[D-BUS Service]\n"
                                           "Name=VeltraneMedia.Document\n"
                                           "Exec=/opt/veltrane/bin/veltrane-media -Automation\n"));

    // The next start of the same program leaves the file as it is.
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1000000000);
    {
        // ReadWrite opens without truncating, so only the time changes. The block closes the file
        // before the next call looks at it.
        QFile file(strFile);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    EXPECT_EQ(CAutomationServer::RenewRegistration(strProgram, strDir, {}), Registration::Unchanged);
    // Equal text could also come from a rewrite; the old modification time shows that there was
    // none.
    EXPECT_EQ(QFileInfo(strFile).lastModified(), old);

    // Another program (another checkout's build) takes it over, with a path
    // the bus must read as one word.
    EXPECT_EQ(CAutomationServer::RenewRegistration(QStringLiteral("/home/me/My Shows/it's/veltrane-media"), strDir, {}),
              Registration::Written);
    EXPECT_EQ(ReadAll(strFile), QByteArray("[D-BUS Service]\n"
                                           "Name=VeltraneMedia.Document\n"
                                           "Exec='/home/me/My Shows/it'\\''s/veltrane-media' -Automation\n"));

    // A file that cannot be written is said so.
    ASSERT_TRUE(WriteAll(dataDir.filePath(QStringLiteral("plain")), "not a folder"));
    // A plain file stands where a folder is needed, so the path cannot be created whatever the
    // user's permissions are, even for root.
    EXPECT_EQ(CAutomationServer::RenewRegistration(strProgram, dataDir.filePath(QStringLiteral("plain/services")), {}),
              Registration::Failed);
}

// A machine with the program installed, its system activation file, a
// checkout's build beside it and the user's data folder.
class InstalledProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        for (const QString& strProgram : {m_strInstalled, m_strCheckout})
            ASSERT_TRUE(WriteAll(strProgram, "#!/bin/sh\n"));
        // The link points to the folder, not the program, so bin-link/veltrane-media is a second
        // path to the installed file.
        ASSERT_TRUE(QFile::link(m_root.filePath(QStringLiteral("usr/bin")), m_strLink));
        ASSERT_TRUE(WriteAll(CAutomationServer::ServiceFilePath(m_strSystem),
                             CAutomationServer::ServiceFileText(m_strInstalled).toUtf8()));
    }
    QString Path(const char* pszPath) const { return m_root.filePath(QString::fromUtf8(pszPath)); }

    // Must stay the first member: the initialisers below call Path(), which reads m_root, and
    // members are built in the order of their declaration.
    QTemporaryDir m_root;
    const QString m_strInstalled = Path("usr/bin/veltrane-media");
    const QString m_strLink = Path("bin-link");  // to usr/bin
    const QString m_strCheckout = Path("checkout/build/app/veltrane-media");
    const QString m_strSystem = Path("usr/share/dbus-1/services");
    const QString m_strUser = Path("home/.local/share/dbus-1/services");
    const QString m_strUserFile = CAutomationServer::ServiceFilePath(m_strUser);
};

TEST_F(InstalledProgram, LeavesTheUserFileAlone)
{
    // Installed too, with a name the bus reads quoted.
    const QString strQuoted = Path("opt/My Shows/it's/veltrane-media");
    ASSERT_TRUE(WriteAll(strQuoted, "#!/bin/sh\n"));
    const QString strOtherSystem = Path("opt/share/dbus-1/services");
    ASSERT_TRUE(WriteAll(CAutomationServer::ServiceFilePath(strOtherSystem),
                         CAutomationServer::ServiceFileText(strQuoted).toUtf8()));

    struct Case {
        const char* pszName;
        QString strProgram;
        // In search order, as the row with two folders shows: m_strSystem comes first and names
        // another program, so the match in the second folder does not count and the result is
        // Written.
        QStringList systemDirs;
        Registration eExpected;
    };
    const Case cases[] = {
        {"the installed program", m_strInstalled, {m_strSystem}, Registration::Installed},
        {"started through a link", m_strLink + QStringLiteral("/veltrane-media"), {m_strSystem}, Registration::Installed},
        {"a quoted Exec word", strQuoted, {strOtherSystem}, Registration::Installed},
        // The bus takes the first file found; so does the check.
        {"a file earlier in the search names another", strQuoted, {m_strSystem, strOtherSystem}, Registration::Written},
        {"a build beside the installed program", m_strCheckout, {m_strSystem}, Registration::Written},
        {"no system file", m_strInstalled, {Path("nowhere")}, Registration::Written},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Each case starts without a user file, so the existence check below speaks only of this
        // call.
        QFile::remove(m_strUserFile);
        EXPECT_EQ(CAutomationServer::RenewRegistration(c.strProgram, m_strUser, c.systemDirs), c.eExpected);
        EXPECT_EQ(QFile::exists(m_strUserFile), c.eExpected == Registration::Written);
    }
}

TEST_F(InstalledProgram, RemovesOnlyAStaleUserFileOfItsOwnMaking)
{
    // This path is never created on disk, which is what makes the build count as gone. Its blank
    // also makes ServiceFileText quote the path.
    const QString strGone = Path("old checkout/build/app/veltrane-media");
    const auto own = [](const QString& strProgram) { return CAutomationServer::ServiceFileText(strProgram).toUtf8(); };

    struct Case {
        const char* pszName;
        QByteArray userFile;
        Registration eExpected;
    };
    // In the rows that expect Removed, the text is exactly what ServiceFileText gives, and it
    // names either the running program or one that no longer exists. An added option, an added
    // line or a single missing byte at the end is enough to keep the file. Installed is therefore
    // also the result when a user file stays in place.
    const Case cases[] = {
        {"written for this program", own(m_strInstalled), Registration::Removed},
        {"written for this program through a link", own(m_strLink + QStringLiteral("/veltrane-media")),
         Registration::Removed},
        // Quoted, as a path with a blank was written.
        {"written for a build that is gone", own(strGone), Registration::Removed},
        {"written for a build that is still there", own(m_strCheckout), Registration::Installed},
        // The user's own files, however close to ours.
        {"this program with an option of the user's",
         own(m_strInstalled).replace(" -Automation\n", " -Automation --verbose\n"), Registration::Installed},
        {"a build that is gone, with a line of the user's", own(strGone) + "Environment=A=1\n",
         Registration::Installed},
        {"a build that is gone, without the last line end", own(strGone).chopped(1), Registration::Installed},
        {"another program for the name", "[D-BUS Service]\nName=VeltraneMedia.Document\nExec=/usr/bin/true\n",
         Registration::Installed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_TRUE(WriteAll(m_strUserFile, c.userFile));
        // Emptied just before the call, so that the snapshot holds only what this case logged.
        ClearLog();
        EXPECT_EQ(CAutomationServer::RenewRegistration(m_strInstalled, m_strUser, {m_strSystem}), c.eExpected);
        const std::vector<LogEntry> log = LogSnapshot();
        if (c.eExpected == Registration::Removed) {
            EXPECT_FALSE(QFile::exists(m_strUserFile));
            // A removal is told exactly once. This has to be an ASSERT, because the next lines
            // read log[0].
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].level, LogLevel::Notice);
            EXPECT_NE(log[0].text.find("Removed the activation file " + m_strUserFile.toStdString()), std::string::npos)
                << log[0].text;
        } else {
            EXPECT_EQ(ReadAll(m_strUserFile), c.userFile);
            EXPECT_TRUE(log.empty());
        }
    }

    // A program that is not the installed one keeps writing its own file.
    ASSERT_TRUE(WriteAll(m_strUserFile, own(strGone)));
    // The same leftover file as in the removal case, but the system file does not name the
    // checkout's build, so the file is replaced and not removed.
    EXPECT_EQ(CAutomationServer::RenewRegistration(m_strCheckout, m_strUser, {m_strSystem}), Registration::Written);
    EXPECT_EQ(ReadAll(m_strUserFile), own(m_strCheckout));
}

TEST(AutomationRegistry, TheInstalledFileIsTheOneTheProgramWouldWrite)
{
    // What make install and the package put under share/dbus-1/services.
    const QByteArray text = ReadAll(QStringLiteral(VELTRANE_BINARY_DIR "/data/VeltraneMedia.Document.service"));
    // The leading newline makes the key match only at the start of a line.
    const QByteArray exec = "\nExec=";
    const qsizetype nAt = text.indexOf(exec);
    ASSERT_GE(nAt, 0) << text.toStdString();
    const qsizetype nFrom = nAt + exec.size();
    // Takes what lies between the key and the switch: "Exec=/usr/bin/veltrane-media -Automation"
    // gives "/usr/bin/veltrane-media".
    const QString strProgram = QString::fromUtf8(text.mid(nFrom, text.indexOf(" -Automation\n", nFrom) - nFrom));
    // The path must be absolute and unquoted; a quoted word would begin with an apostrophe and
    // fail here.
    EXPECT_TRUE(strProgram.startsWith(QLatin1Char('/')) && strProgram.endsWith(QStringLiteral("/bin/veltrane-media")))
        << strProgram.toStdString();
    // Feeding the extracted path back in compares the whole file, so a difference in header, name,
    // switch or line ends fails too.
    EXPECT_EQ(text, CAutomationServer::ServiceFileText(strProgram).toUtf8());
}
}
