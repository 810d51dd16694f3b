// The player window over MPRIS 2 through a real session bus, with playerctl
// and gdbus as the desktop's tools would use it. The player plays generated
// clips into fake sinks.
#include "AudioGain.h"
#include "MediaAppState.h"
#include "MediaPlayerDlg.h"
#include "MprisPlayer.h"
#include "PlayerTestSupport.h"
#include "TestMedia.h"
#include "Trace.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QFileInfo>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {
// Controls a published media player from outside, through command-line tools and a second bus
// connection, and compares the answers with the player's own fields, its trace of control calls
// and the signals that reached the client. Publisher, listener and player live in this one
// process, while each tool is a process of its own whose calls are answered only while the event
// loop here runs. Every wait therefore goes through QTest::qWaitFor, which returns as soon as its
// condition holds; the limit, in milliseconds, is used up only when something fails.
constexpr int kWait = 20000;

// Collects the PropertiesChanged and Seeked signals of the player interface.
class SignalLog : public QObject {
    Q_OBJECT
public:
    // One map per signal in order of arrival, holding just the properties that signal carried.
    std::vector<QVariantMap> changes;
    std::vector<qlonglong> seeks;

    // The value the last signal that carried the property gave it. Changes
    // closer together than the signals' spacing arrive as their latest value,
    // so the tests wait for a state before they leave it.
    QVariant Last(const QString& strProperty) const
    {
        // Newest first, passing over signals that carried only other properties.
        for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
            if (it->contains(strProperty))
                return it->value(strProperty);
        }
        // An invalid QVariant, which equals none of the values the tests wait for, so a property
        // not yet signalled keeps them waiting.
        return {};
    }

public Q_SLOTS:
    void OnPropertiesChanged(const QString& strInterface, const QVariantMap& changed, const QStringList&)
    {
        // The object has more than one interface and they share the PropertiesChanged signal, so
        // the first argument tells whose properties changed.
        if (strInterface == QLatin1String(CMprisPlayer::kPlayerInterface))
            changes.push_back(changed);
    }
    void OnSeeked(qlonglong nPosition) { seeks.push_back(nPosition); }
};

// Holds a player with three clips, its bus object and a client that listens to it. A skip or
// failure in SetUp still leads to TearDown, which therefore copes with pointers that were never
// filled.
class Mpris : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (run under scripts/with-session.sh)";
        if (QStandardPaths::findExecutable(QStringLiteral("playerctl")).isEmpty())
            GTEST_SKIP() << "playerctl is not installed (make deps)";
        // Chosen before the player is created, so that no real audio device is opened.
        UseFakeAudioSink();
        ASSERT_TRUE(m_traceDir.isValid());
        // Also ahead of the player, so the trace holds its calls from the first one on.
        ASSERT_TRUE(SetTraceTarget(m_traceDir.filePath(QStringLiteral("trace")).toStdString()));
        std::string strError;
        // Three clips make a list with a first, a middle and a last entry, which the next and
        // previous test needs. A clip that could not be made comes back as an empty name.
        for (ClipFormat eFormat : {ClipFormat::WebM, ClipFormat::Ogg, ClipFormat::Mp4}) {
            m_files.push_back(TestClip(eFormat, 2, &strError));
            ASSERT_FALSE(m_files.back().empty()) << strError;
        }
        m_pPlayer = std::make_unique<CMediaPlayerDlg>();
        ASSERT_TRUE(m_pPlayer->Create());
        m_pPlayer->SetFileList(m_files);
        m_pMpris = std::make_unique<CMprisPlayer>(*m_pPlayer);
        // Two named connections give publisher and listener bus identities of their own, so the
        // signals travel over the bus as they would to another program.
        m_program = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("program"));
        ASSERT_TRUE(m_pMpris->Publish(m_program, true));
        // Asked for after Publish; the tools and the signal connections below all address this
        // name.
        m_strName = m_pMpris->ServiceName();
        m_client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client"));
        // The SLOT text is matched at run time, so its parameter types must agree with the slot's
        // declaration; a mismatch makes connect return false.
        ASSERT_TRUE(m_client.connect(m_strName, QString::fromLatin1(CMprisPlayer::kObjectPath),
                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                     QStringLiteral("PropertiesChanged"), &m_signals,
                                     SLOT(OnPropertiesChanged(QString, QVariantMap, QStringList))));
        ASSERT_TRUE(m_client.connect(m_strName, QString::fromLatin1(CMprisPlayer::kObjectPath),
                                     QString::fromLatin1(CMprisPlayer::kPlayerInterface), QStringLiteral("Seeked"),
                                     &m_signals, SLOT(OnSeeked(qlonglong))));
        // The tests begin with a file the engine has already opened, so its length and position
        // can be asked for.
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_pPlayer->m_player.Engine().IsPrerolled(); }, kWait));
    }
    void TearDown() override
    {
        // playerctl --follow does not end by itself and has to be killed.
        if (m_pFollow) {
            m_pFollow->kill();
            m_pFollow->waitForFinished(kWait);
        }
        // The bus object was built on a reference to the player, so it goes first.
        m_pMpris.reset();
        m_pPlayer.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("program"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        SetTraceTarget(std::string());
    }

    // Runs a tool to its end while the event loop serves the bus; its
    // standard output, trimmed.
    QString Run(const QString& strProgram, const QStringList& arguments, int* pExitCode = nullptr)
    {
        QProcess process;
        // Numbers in the C locale's form, whatever the test runs under.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        process.setProcessEnvironment(environment);
        process.start(strProgram, arguments);
        // The tool waits for replies from this very process. A blocking waitForFinished would
        // leave its calls unanswered until they timed out.
        EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kWait))
            << strProgram.toStdString() << ' ' << arguments.join(QLatin1Char(' ')).toStdString();
        // A caller that passes pExitCode judges the code itself; for the others anything but 0 is
        // a failure.
        if (pExitCode != nullptr)
            *pExitCode = process.exitCode();
        else
            EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    std::string Playerctl(const QStringList& arguments, int* pExitCode = nullptr)
    {
        return Run(QStringLiteral("playerctl"), QStringList{QStringLiteral("--player"), PlayerName()} + arguments,
                   pExitCode)
            .toStdString();
    }
    // playerctl refuses a command that the player says it cannot do.
    void PlayerctlRefuses(const QStringList& arguments)
    {
        // Passing a variable for the code keeps Run from treating the expected refusal as a
        // failure.
        int nExitCode = 0;
        Playerctl(arguments, &nExitCode);
        EXPECT_NE(nExitCode, 0) << arguments.join(QLatin1Char(' ')).toStdString();
    }
    // playerctl's name of the player: the bus name without MPRIS's prefix.
    QString PlayerName() const { return m_strName.mid(QStringLiteral("org.mpris.MediaPlayer2.").size()); }
    // The fixed part ends with --method, so the arguments start with the full method name,
    // followed by its parameters in GVariant text form.
    QString Gdbus(const QStringList& arguments, int* pExitCode = nullptr)
    {
        return Run(QStringLiteral("gdbus"),
                   QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), m_strName,
                               QStringLiteral("--object-path"), QString::fromLatin1(CMprisPlayer::kObjectPath),
                               QStringLiteral("--method")} + arguments,
                   pExitCode);
    }
    QString GetAll(const char* pszInterface)
    {
        return Gdbus({QStringLiteral("org.freedesktop.DBus.Properties.GetAll"), QString::fromLatin1(pszInterface)});
    }
    // The value has to be a variant in GVariant text, angle brackets included, such as <2.0>.
    void SetPlayerProperty(const char* pszName, const QString& strValue)
    {
        Gdbus({QStringLiteral("org.freedesktop.DBus.Properties.Set"), QString::fromLatin1(CMprisPlayer::kPlayerInterface),
               QString::fromLatin1(pszName), strValue});
    }
    // Waits for a PropertiesChanged that leaves the property at value.
    bool WaitForSignal(const char* pszProperty, const QVariant& value)
    {
        // Looks at what has already arrived too, so it returns at once if the last signal for the
        // property gave this value.
        return QTest::qWaitFor([&] { return m_signals.Last(QLatin1String(pszProperty)) == value; }, kWait);
    }
    std::string Url(size_t i) const
    {
        // Encoded in full, the form in which the player's xesam:url is expected.
        return QUrl::fromLocalFile(QString::fromStdString(m_files[i])).toString(QUrl::FullyEncoded).toStdString();
    }
    QByteArray Trace() const
    {
        QFile file(m_traceDir.filePath(QStringLiteral("trace")));
        // Reads the whole trace up to now, or gives an empty array if the file cannot be opened.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_traceDir;
    std::vector<std::string> m_files;
    // Declared before the player, so that it is destroyed after it.
    CMediaAppState m_state;
    std::unique_ptr<CMediaPlayerDlg> m_pPlayer;
    std::unique_ptr<CMprisPlayer> m_pMpris;
    // QDBusConnection has no default constructor; these are placeholders until SetUp assigns the
    // real connections.
    QDBusConnection m_program{QString()};
    QDBusConnection m_client{QString()};
    QString m_strName;
    SignalLog m_signals;
    std::unique_ptr<QProcess> m_pFollow;
};

TEST_F(Mpris, PlayerctlPausesPlaysAndStops)
{
    EXPECT_EQ(Playerctl({QStringLiteral("status")}), "Playing");

    // Each change reaches clients as PropertiesChanged.
    Playerctl({QStringLiteral("play-pause")});
    EXPECT_EQ(Playerctl({QStringLiteral("status")}), "Paused");
    // IsPlayWanted is the request and changes with the command. IsPlaying is what the engine has
    // reached and may lag behind, so it is waited for further down.
    EXPECT_FALSE(m_pPlayer->m_player.Engine().IsPlayWanted());
    ASSERT_TRUE(WaitForSignal("PlaybackStatus", QStringLiteral("Paused")));
    // A remote pause is the control's own pause in the trace.
    EXPECT_TRUE(Trace().endsWith("InvokeMethod2002\n")) << Trace().toStdString();

    Playerctl({QStringLiteral("play-pause")});
    EXPECT_EQ(Playerctl({QStringLiteral("status")}), "Playing");
    ASSERT_TRUE(WaitForSignal("PlaybackStatus", QStringLiteral("Playing")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_pPlayer->m_player.Engine().IsPlaying(); }, kWait));

    // Stop rests at the start of the file until Play.
    Playerctl({QStringLiteral("stop")});
    EXPECT_EQ(Playerctl({QStringLiteral("status")}), "Stopped");
    ASSERT_TRUE(WaitForSignal("PlaybackStatus", QStringLiteral("Stopped")));
    // Stop sets the current file again as its last control call, which puts the player back at the
    // start.
    EXPECT_TRUE(Trace().endsWith(QByteArray("SetFileName ") + m_files[0].c_str() + "\n")) << Trace().toStdString();
    Playerctl({QStringLiteral("play")});
    EXPECT_EQ(Playerctl({QStringLiteral("status")}), "Playing");
    ASSERT_TRUE(WaitForSignal("PlaybackStatus", QStringLiteral("Playing")));
    // Stop and Play keep the place in the list.
    EXPECT_EQ(m_pPlayer->m_nCurrentFile, 0);
}

TEST_F(Mpris, PlayerctlFollowsChangesThePlayerMakesItself)
{
    // Changes that come from the rows, not from a client, are told too.
    m_pFollow = std::make_unique<QProcess>();
    m_pFollow->start(QStringLiteral("playerctl"),
                     {QStringLiteral("--player"), PlayerName(), QStringLiteral("--follow"), QStringLiteral("status")});
    // playerctl prints the present status once on starting. Reading that line first leaves the
    // later ones to the changes, and canReadLine makes sure each is complete.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_pFollow->canReadLine(); }, kWait));
    EXPECT_EQ(m_pFollow->readLine().trimmed(), QByteArray("Playing"));

    // Called on the player itself, so no bus request announces the change; the bus object has to
    // notice it.
    m_pPlayer->m_player.InvokeMethod2002();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_pFollow->canReadLine(); }, kWait));
    EXPECT_EQ(m_pFollow->readLine().trimmed(), QByteArray("Paused"));
    m_pPlayer->m_player.Play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_pFollow->canReadLine(); }, kWait));
    EXPECT_EQ(m_pFollow->readLine().trimmed(), QByteArray("Playing"));
}

TEST_F(Mpris, NextAndPreviousChooseFilesAsTheFileRowDoes)
{
    EXPECT_EQ(Playerctl({QStringLiteral("metadata"), QStringLiteral("xesam:url")}), Url(0));
    // The first file has none before it.
    EXPECT_FALSE(m_pMpris->CanGoPrevious());

    Playerctl({QStringLiteral("next")});
    EXPECT_EQ(m_pPlayer->m_nCurrentFile, 1);
    EXPECT_EQ(m_pPlayer->m_player.Engine().FileName(), m_files[1]);
    EXPECT_EQ(Playerctl({QStringLiteral("metadata"), QStringLiteral("xesam:url")}), Url(1));
    // The File row's start of a file, call for call.
    const QByteArray trace = Trace();
    // These lines must stand together and in this order. They are searched for anywhere in the
    // trace, since other calls may follow them.
    const QByteArray start = QByteArray("SetFileName ") + m_files[1].c_str() +
                             "\nSetProperty1030 0\nSetAutoSize true\nSetProperty1022 true\nPlay\n";
    EXPECT_TRUE(trace.contains(start)) << trace.toStdString();

    // Waited for before moving on, because changes in quick succession may be merged into one
    // signal.
    ASSERT_TRUE(WaitForSignal("CanGoPrevious", true));

    Playerctl({QStringLiteral("next")});
    EXPECT_EQ(m_pPlayer->m_nCurrentFile, 2);
    // At the end of the list there is no next file.
    ASSERT_TRUE(WaitForSignal("CanGoNext", false));
    PlayerctlRefuses({QStringLiteral("next")});
    EXPECT_EQ(m_pPlayer->m_nCurrentFile, 2);

    Playerctl({QStringLiteral("previous")});
    EXPECT_EQ(m_pPlayer->m_nCurrentFile, 1);
    EXPECT_EQ(Playerctl({QStringLiteral("metadata"), QStringLiteral("xesam:url")}), Url(1));
    ASSERT_TRUE(WaitForSignal("CanGoNext", true));
    // A map nested in a signal arrives still packed as a D-Bus argument; qdbus_cast unpacks it.
    const auto metadata = qdbus_cast<QVariantMap>(m_signals.Last(QStringLiteral("Metadata")));
    EXPECT_EQ(metadata.value(QStringLiteral("xesam:url")).toString().toStdString(), Url(1));

    // With the player switched off by its Enable row, nothing can be chosen.
    m_pPlayer->ApplyProperty(MediaProperty::Enable, true, false, false, Vector3(0, 0, 0));
    // File 1 has a neighbour on both sides, so only the Enable row can be the reason for these
    // three.
    EXPECT_FALSE(m_pMpris->CanGoNext());
    EXPECT_FALSE(m_pMpris->CanGoPrevious());
    EXPECT_FALSE(m_pMpris->CanPlay());
    PlayerctlRefuses({QStringLiteral("next")});
    EXPECT_EQ(m_pPlayer->m_nCurrentFile, 1);
}

TEST_F(Mpris, MetadataAndPositionOfTheFilePlaying)
{
    // The braces are playerctl's own template syntax; the bars separate the three values in one
    // line of output.
    const QString strFormat = QStringLiteral("{{mpris:trackid}}|{{xesam:title}}|{{xesam:url}}");
    // playerctl quotes object paths.
    EXPECT_EQ(Playerctl({QStringLiteral("metadata"), QStringLiteral("--format"), strFormat}),
              "'/VeltraneMedia/File/0'|" + QFileInfo(QString::fromStdString(m_files[0])).completeBaseName().toStdString() +
                  "|" + Url(0));
    // The clips are two seconds long.
    const qlonglong nLength = std::stoll(Playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:length")}));
    // In microseconds: two seconds, give or take a tenth.
    EXPECT_NEAR(double(nLength), 2e6, 1e5);

    // Position counts in microseconds too, so this is 0.2 s. playerctl converts to seconds, hence
    // the 0.2 below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_pMpris->Position() > 200000; }, kWait));
    bool bOk = false;
    const double dSeconds = QString::fromStdString(Playerctl({QStringLiteral("position")})).toDouble(&bOk);
    ASSERT_TRUE(bOk);
    EXPECT_GT(dSeconds, 0.2);
    // The length of the clip plus the same tenth of a second.
    EXPECT_LE(dSeconds, 2.1);

    // A player that has had no files has no track, and nothing to play.
    CMediaPlayerDlg empty;
    ASSERT_TRUE(empty.Create());
    // Never published: its methods are called directly, without the bus.
    const CMprisPlayer emptyMpris(empty);
    const QVariantMap metadata = emptyMpris.Metadata();
    EXPECT_EQ(metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path().toStdString(),
              "/org/mpris/MediaPlayer2/TrackList/NoTrack");
    // The track id is the only entry; there is no title, address or length without a file.
    EXPECT_EQ(metadata.size(), 1);
    EXPECT_EQ(emptyMpris.PlaybackStatus().toStdString(), "Stopped");
    EXPECT_FALSE(emptyMpris.CanPlay());
    EXPECT_FALSE(emptyMpris.CanGoNext());
}

TEST_F(Mpris, SeekedMarksEachLoopOfTheFile)
{
    // The file loops endlessly; each start again is a jump to 0.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_signals.seeks.empty(); }, kWait));
    // The first jump comes when the two-second clip ends for the first time, well within kWait.
    EXPECT_EQ(m_signals.seeks.front(), 0);
}

TEST_F(Mpris, VolumeIsTheGainOfTheVolumeRow)
{
    struct Case {
        const char* pszLevel;
        int32_t lVolume;  // hundredths of a decibel
    };
    // A level of 0 has no logarithm and becomes the lowest volume; a level above 1 is held at 0,
    // full volume.
    const Case cases[] = {
        {"0.5", -602},   // 2000 * log10(0.5), rounded
        {"0.1", -2000},
        {"1.0", 0},
        {"0", kVolumeMin},
        {"1.5", 0},      // above full level: full level
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLevel);
        Playerctl({QStringLiteral("volume"), QString::fromLatin1(c.pszLevel)});
        EXPECT_EQ(m_pPlayer->m_lVolume, c.lVolume);
        // The level read back comes from the rounded volume: 0.5 is stored as -602, which gives
        // about 0.500035. The comparison is therefore with the gain of the stored value and not
        // with the level sent.
        EXPECT_NEAR(std::stod(Playerctl({QStringLiteral("volume")})), VolumeToGain(c.lVolume), 1e-5);
    }
    EXPECT_TRUE(Trace().contains("SetVolume -602\n")) << Trace().toStdString();
    // The loop ended at full level, so this is a change again and brings a new signal.
    Playerctl({QStringLiteral("volume"), QStringLiteral("0.5")});
    ASSERT_TRUE(WaitForSignal("Volume", VolumeToGain(-602)));
    // A signal carries what changed, not the rest.
    EXPECT_EQ(m_signals.changes.back().keys(), QStringList{QStringLiteral("Volume")});

    // A tracker driving the Volume row wins with its next report.
    m_pPlayer->ApplyProperty(MediaProperty::Volume, true, false, false, Vector3(-3000, 0, 0));
    // 10 to the power of -3000 / 2000, about 0.0316: the row's value replaces the level set over
    // the bus.
    EXPECT_NEAR(std::stod(Playerctl({QStringLiteral("volume")})), std::pow(10.0, -1.5), 1e-5);
}

TEST_F(Mpris, GdbusReadsEveryProperty)
{
    const QString strRoot = GetAll("org.mpris.MediaPlayer2");
    // Looked up one by one, so the order in which the properties are listed does not matter. @as
    // [] is how GVariant writes an empty array of strings.
    for (const char* pszEntry : {"'CanQuit': <false>", "'CanRaise': <false>", "'HasTrackList': <false>",
                                 "'Identity': <'Veltrane Media Client'>", "'DesktopEntry': <'veltrane-media'>",
                                 "'SupportedUriSchemes': <@as []>", "'SupportedMimeTypes': <@as []>"})
        EXPECT_TRUE(strRoot.contains(QLatin1String(pszEntry))) << pszEntry << '\n' << strRoot.toStdString();

    const QString strPlayer = GetAll(CMprisPlayer::kPlayerInterface);
    // Entries whose value varies, such as the position, the file's address and its length, are cut
    // off before it. CanGoPrevious is false because the first file is playing.
    for (const char* pszEntry : {"'PlaybackStatus': <'Playing'>", "'Rate': <1.0>", "'Volume': <1.0>",
                                 "'MinimumRate': <-100.0>", "'MaximumRate': <100.0>", "'CanGoNext': <true>",
                                 "'CanGoPrevious': <false>", "'CanPlay': <true>", "'CanPause': <true>",
                                 "'CanSeek': <false>", "'CanControl': <true>", "'Position': <int64 ",
                                 "'mpris:trackid': <objectpath '/VeltraneMedia/File/0'>", "'xesam:url': <'file://",
                                 "'xesam:title': <'", "'mpris:length': <int64 "})
        EXPECT_TRUE(strPlayer.contains(QLatin1String(pszEntry))) << pszEntry << '\n' << strPlayer.toStdString();
}

TEST_F(Mpris, GdbusSetsTheRateAsTheRateRowDoes)
{
    struct Case {
        const char* pszName;
        const char* pszValue;
        double dRate;       // the player's rate afterwards
        bool bPlayWanted;   // still playing
    };
    // The cases run in order on one player: 500 is limited to 100, and the zero after it leaves
    // that 100 in place and only pauses.
    const Case cases[] = {
        {"twice as fast", "<2.0>", 2.0, true},
        {"backwards", "<-1.5>", -1.5, true},
        {"beyond the row's range", "<500.0>", 100.0, true},
        // MPRIS: a rate of 0 is a pause; the rate stays.
        {"zero", "<0.0>", 100.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        SetPlayerProperty("Rate", QString::fromLatin1(c.pszValue));
        EXPECT_EQ(m_pPlayer->m_dRate, c.dRate);
        EXPECT_EQ(m_pPlayer->m_player.Engine().IsPlayWanted(), c.bPlayWanted);
        EXPECT_EQ(m_pMpris->Rate(), c.dRate);
    }
    // A new rate is set between a pause and a Play, so the player goes on playing afterwards.
    EXPECT_TRUE(Trace().contains("InvokeMethod2002\nSetRate 2\nGetRate -> 2\nPlay\n")) << Trace().toStdString();
    ASSERT_TRUE(WaitForSignal("Rate", 100.0));
    ASSERT_TRUE(WaitForSignal("PlaybackStatus", QStringLiteral("Paused")));
}

TEST_F(Mpris, OpenUriIsRefusedWithANamedError)
{
    int nExitCode = 0;
    // Started here and not through Gdbus, which returns standard output only: the name of the
    // error is on standard error.
    QProcess process;
    process.start(QStringLiteral("gdbus"),
                  {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), m_strName,
                   QStringLiteral("--object-path"), QString::fromLatin1(CMprisPlayer::kObjectPath), QStringLiteral("--method"),
                   QString::fromLatin1(CMprisPlayer::kPlayerInterface) + QStringLiteral(".OpenUri"),
                   QStringLiteral("file:///etc/passwd")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kWait));
    nExitCode = process.exitCode();
    EXPECT_NE(nExitCode, 0);
    EXPECT_TRUE(process.readAllStandardError().contains(CMprisPlayer::kErrorNotSupported));
    // The refused call must not have touched the file that is playing.
    EXPECT_EQ(m_pPlayer->m_player.Engine().FileName(), m_files[0]);
}
}  // namespace

#include "MprisTest.moc"
