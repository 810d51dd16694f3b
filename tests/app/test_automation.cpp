/*
 * Puts CAutomationServer on a real session bus and looks at it from a second connection, as
 * another program would see it. RegisterAll has to win the bus name before PublishDocument can
 * succeed, and one living document at a time holds the object path. Where the name is taken or
 * there is no bus, both calls return false and no message box appears. The activation file is
 * tested apart from the bus, by writing it to a temporary directory and comparing its bytes.
 */
#include "Automation.h"
#include "MessageBoxRecorder.h"

#include <QDBusConnectionInterface>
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
    // The connection stays open under this name until disconnectFromBus is called with it, even
    // when the returned object is gone.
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
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (run under scripts/with-session.sh)";
    }
};

TEST_F(Automation, OneRunningProgramHoldsTheName)
{
    // Declared outside the block so that it outlives the server and can watch the name disappear.
    QDBusConnection client = OtherProgram("client");
    {
        CAutomationServer server;
        ASSERT_TRUE(server.RegisterAll());
        {
            // Destroyed at the closing brace without being withdrawn by any call; its destruction
            // alone must free the place.
            QObject closedDocument;
            ASSERT_TRUE(server.PublishDocument(&closedDocument));
        }
        // A document that went leaves its place to the next one.
        QObject document;
        ASSERT_TRUE(server.PublishDocument(&document));
        QObject secondDocument;
        EXPECT_FALSE(server.PublishDocument(&secondDocument));
        EXPECT_TRUE(NameOwned(client));

        // Another program asks the published document what it offers.
        QDBusMessage call = QDBusMessage::createMethodCall(kName, QString::fromLatin1(CAutomationServer::kObjectPath),
                                                           QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                           QStringLiteral("Introspect"));
        // The document is served by this same thread, so a blocking call would wait for itself.
        QDBusPendingCallWatcher watcher(client.asyncCall(call));
        ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.isFinished(); }, 10000));
        // isValid() is false for an error and also for a reply that does not carry a string.
        QDBusPendingReply<QString> reply = watcher;
        ASSERT_TRUE(reply.isValid()) << reply.error().message().toStdString();
        const QString strXml = reply.value();
        const QString strInterface = QStringLiteral("<interface name=\"VeltraneMedia.Document\"");
        const qsizetype nAt = strXml.indexOf(strInterface);
        ASSERT_GE(nAt, 0) << strXml.toStdString();
        const qsizetype nEnd = strXml.indexOf(QStringLiteral("</interface>"), nAt);
        const QString strBody = strXml.mid(nAt, nEnd - nAt);
        // The interface is announced but offers nothing to call or read.
        EXPECT_FALSE(strBody.contains(QStringLiteral("<method"))) << strBody.toStdString();
        EXPECT_FALSE(strBody.contains(QStringLiteral("<property"))) << strBody.toStdString();
    }
    // The name goes with the server.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !NameOwned(client); }, 10000));
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));

    // One test for both, so that parallel test processes never race for the name.
    SCOPED_TRACE("name held by another program");
    QDBusConnection other = OtherProgram("first-instance");
    // Taken before the server tries, so RegisterAll meets a name that already has an owner.
    ASSERT_TRUE(other.registerService(kName));
    MessageBoxRecorder boxes;
    CAutomationServer server;
    EXPECT_FALSE(server.RegisterAll());
    QObject document;
    EXPECT_FALSE(server.PublishDocument(&document));
    EXPECT_TRUE(boxes.texts.empty());
    other.unregisterService(kName);
    QDBusConnection::disconnectFromBus(QStringLiteral("first-instance"));
}

TEST(AutomationWithoutBus, RunsOnSilently)
{
    MessageBoxRecorder boxes;
    // No socket exists at this address, so the server gets a connection that never opened.
    CAutomationServer server(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                           QStringLiteral("nobus")));
    EXPECT_FALSE(server.RegisterAll());
    QObject document;
    EXPECT_FALSE(server.PublishDocument(&document));
    EXPECT_TRUE(boxes.texts.empty());
    QDBusConnection::disconnectFromBus(QStringLiteral("nobus"));
}

TEST(AutomationRegistry, WritesTheActivationFileAnew)
{
    // The user's own directory, as the bus daemon looks for it.
    EXPECT_TRUE(CAutomationServer::DefaultServiceDirectory().endsWith(QStringLiteral("/share/dbus-1/services")));

    QTemporaryDir dataDir;
    ASSERT_TRUE(dataDir.isValid());
    // The temporary directory starts empty, so UpdateRegistry has to create both levels of this
    // path.
    const QString strDir = dataDir.filePath(QStringLiteral("dbus-1/services"));
    const QString strFile = strDir + QStringLiteral("/VeltraneMedia.Document.service");
    // Read afresh at each call. The marker keeps a file that cannot be opened apart from an empty
    // one.
    auto ReadServiceFile = [&] {
        QFile file(strFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    };

    ASSERT_TRUE(CAutomationServer::UpdateRegistry(QStringLiteral("/opt/veltrane/bin/veltrane-media"), strDir));
    EXPECT_EQ(ReadServiceFile(), QByteArray("[D-BUS Service]\n"
                                            "Name=VeltraneMedia.Document\n"
                                            "Exec=/opt/veltrane/bin/veltrane-media -Automation\n"));

    // Renewed on the next start, with a path the bus must read as one word.
    ASSERT_TRUE(CAutomationServer::UpdateRegistry(QStringLiteral("/home/me/My Shows/it's/veltrane-media"), strDir));
    // The blank requires single quotes, and a single quote cannot stand inside them. It is written
    // as '\'': close, an escaped quote, open again, so it's becomes it'\''s. The earlier path
    // needed no quotes and has none.
    EXPECT_EQ(ReadServiceFile(), QByteArray("[D-BUS Service]\n"
                                            "Name=VeltraneMedia.Document\n"
                                            "Exec='/home/me/My Shows/it'\\''s/veltrane-media' -Automation\n"));
}
}
