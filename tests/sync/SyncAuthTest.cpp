// The channel's peers checked, without sockets: which key files are taken
// and why the others are refused, the handshake between keys that agree,
// differ or are on one side only, proofs that cannot be replayed or
// reflected, which peers a leader takes without a key, and SyncBind.
#include "SyncAuth.h"
#include "SyncConfig.h"
#include "SyncTestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

namespace {

constexpr const char* kKey = "a shared key of the show, 41 bytes long..";

TEST(SyncAuthTest, KeyFilesAreTakenOnlyWhenPrivateAndOfAKeysSize)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string strFolder = folder.path().toStdString();
    // Its mode is 0600 so that permissions cannot be the reason it is refused; what is left is
    // that it is no regular file.
    ASSERT_EQ(::mkfifo((strFolder + "/fifo").c_str(), 0600), 0);
    struct Case {
        const char* pszName;
        std::string strContent;
        mode_t nMode;
        // With a path here, a row still has its file written, but ReadSyncKeyFile is given the
        // other path. A row with such a path and no message, as "missing" has, expects the failure
        // of the open itself.
        const char* pszFile;     // another path than the written one, or null
        const char* pszMessage;  // after "the key file PATH"; null: taken
    };
    // A line end is not part of the key: a lone "\n" counts as empty, and 41 bytes with "\r\n" are
    // taken. The messages spell out 15, 16, 4096 and 4097, so changing kMinSyncKeyBytes or
    // kMaxSyncKeyBytes breaks these rows until their texts follow.
    const Case cases[] = {
        {"owner only", kKey, 0600, nullptr, nullptr},
        {"read-only to its owner, with a line end", std::string(kKey) + "\r\n", 0400, nullptr, nullptr},
        {"shortest key", std::string(kMinSyncKeyBytes, 'k'), 0600, nullptr, nullptr},
        {"readable by the group", kKey, 0640, nullptr, " has mode 0640: a key file must be open to its owner only (chmod 600 "},
        {"readable by others", kKey, 0604, nullptr, " has mode 0604: a key file must be open to its owner only (chmod 600 "},
        {"writable by the group", kKey, 0620, nullptr, " has mode 0620: a key file must be open to its owner only (chmod 600 "},
        {"empty", "", 0600, nullptr, " is empty: it holds no key"},
        {"only a line end", "\n", 0600, nullptr, " is empty: it holds no key"},
        {"a byte too short", std::string(kMinSyncKeyBytes - 1, 'k'), 0600, nullptr, " holds 15 bytes; a key has 16 to 4096"},
        {"a byte too long", std::string(kMaxSyncKeyBytes + 1, 'k'), 0600, nullptr, " holds 4097 bytes; a key has 16 to 4096"},
        {"far too long", std::string(100000, 'k'), 0600, nullptr, " is larger than 4096 bytes: it is no key file"},
        {"missing", kKey, 0600, "absent", nullptr},
        {"a folder", kKey, 0600, ".", " is no regular file"},
        // Opened without waiting for a writer: the program must not hang on it.
        {"a FIFO", kKey, 0600, "fifo", " is no regular file"},
    };
    for (const Case& c : cases) {
        const std::string strWritten = WriteKeyFile(folder, c.pszName, c.strContent, c.nMode);
        const std::string strPath = c.pszFile == nullptr ? strWritten : strFolder + "/" + c.pszFile;
        std::string strError;
        const SyncKeyPtr pKey = ReadSyncKeyFile(strPath, &strError);
        if (c.pszFile == nullptr && c.pszMessage == nullptr) {
            EXPECT_NE(pKey, nullptr) << c.pszName << ": " << strError;
            continue;
        }
        EXPECT_EQ(pKey, nullptr) << c.pszName;
        const std::string strExpected = c.pszMessage != nullptr
                                            ? "the key file " + strPath + c.pszMessage
                                            : "cannot open the key file " + strPath + ": No such file or directory";
        EXPECT_EQ(strError.substr(0, strExpected.size()), strExpected) << c.pszName;
        // The comparison above covers only the start of the message, so this searches all of it,
        // including the tail left open there.
        EXPECT_EQ(strError.find(kKey), std::string::npos) << c.pszName << ": the message shows the key";
    }
}

// One handshake between a leader and a follower with these keys, line by
// line as the channel carries them.
struct Outcome {
    // Both start as Pending, so a side whose turn never came still reads Pending. The leader in
    // the row "no key, the leader elsewhere" ends this way, since the follower gives it nothing to
    // read.
    SyncHandshakeStep eLeader = SyncHandshakeStep::Pending;
    SyncHandshakeStep eFollower = SyncHandshakeStep::Pending;
    std::string strLeaderWhy, strFollowerWhy;
};

// The line as the other side reads it: formatted and parsed again.
std::optional<SyncLine> OverTheWire(const SyncLine& line)
{
    // FormatSyncLine ends the line with "\n" and ParseSyncLine wants it without, so the last
    // character goes.
    std::string strText = FormatSyncLine(line);
    strText.pop_back();
    return ParseSyncLine(strText);
}

// Runs up to three lines: the leader's opening, the follower's reply, and the leader's proof when
// the follower still waits for one. bLeaderLocal goes to the follower alone, as it is the side
// that decides whether to follow a leader elsewhere without a key.
Outcome Handshake(const SyncKeyPtr& pLeaderKey, const SyncKeyPtr& pFollowerKey, bool bLeaderLocal)
{
    Outcome outcome;
    CSyncLeaderHandshake leader(pLeaderKey);
    CSyncFollowerHandshake follower(pFollowerKey, bLeaderLocal);
    std::optional<SyncLine> toLeader, toFollower;
    outcome.eFollower = follower.OnLine(OverTheWire(leader.Opening()), "", &toLeader, &outcome.strFollowerWhy);
    if (!toLeader)
        return outcome;
    outcome.eLeader = leader.OnReply(OverTheWire(*toLeader), "", &toFollower, &outcome.strLeaderWhy);
    // With no keys both sides are Done after the reply and no proof is due. With equal keys the
    // leader is Done first and the follower waits for its proof. With different keys the leader
    // refuses, so the follower stays Pending and its reason stays empty.
    if (outcome.eFollower == SyncHandshakeStep::Pending && outcome.eLeader == SyncHandshakeStep::Done) {
        EXPECT_TRUE(toFollower.has_value());
        if (toFollower)
            outcome.eFollower = follower.OnLine(OverTheWire(*toFollower), "", &toLeader, &outcome.strFollowerWhy);
    }
    return outcome;
}

TEST(SyncAuthTest, TheHandshakeTakesTheSameKeyOnlyAndSaysWhyNot)
{
    const SyncKeyPtr pKey = std::make_shared<CSyncKey>(QByteArray(kKey));
    // A second object with the same bytes, so that keys have to match by content and not by
    // pointer.
    const SyncKeyPtr pSame = std::make_shared<CSyncKey>(QByteArray(kKey));
    const SyncKeyPtr pOther = std::make_shared<CSyncKey>(QByteArray("another key of another show, 44 bytes long.."));
    using Step = SyncHandshakeStep;
    struct Case {
        const char* pszName;
        SyncKeyPtr pLeaderKey, pFollowerKey;
        bool bLeaderLocal;
        Step eLeader, eFollower;
        const char* pszLeaderWhy;
        const char* pszFollowerWhy;
    };
    // When just one side holds a key, the follower refuses and still replies, which is how the
    // leader comes to its own refusal and can give its own reason.
    const Case cases[] = {
        {"the same key", pKey, pSame, true, Step::Done, Step::Done, "", ""},
        {"the same key, the leader elsewhere", pKey, pSame, false, Step::Done, Step::Done, "", ""},
        {"no key on either side", nullptr, nullptr, true, Step::Done, Step::Done, "", ""},
        // The leader would refuse this follower too; an impostor would not.
        {"no key, the leader elsewhere", nullptr, nullptr, false, Step::Pending, Step::Refused, "",
         "without a shared key this follower follows a leader on its own machine only: set SyncKeyFile on both sides"},
        {"another key", pKey, pOther, true, Step::Refused, Step::Pending,
         "the follower did not prove the shared key (is it the same key file?)", ""},
        {"a key on the leader only", pKey, nullptr, true, Step::Refused, Step::Refused,
         "the follower holds no shared key and the leader does: set SyncKeyFile on both sides",
         "it asks for a shared key and this follower holds none: set SyncKeyFile on both sides"},
        {"a key on the follower only", nullptr, pKey, true, Step::Refused, Step::Refused,
         "the follower holds a shared key and the leader none: set the same SyncKeyFile on both sides",
         "it holds no shared key and this follower does: set the same SyncKeyFile on both sides"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Handshake(c.pLeaderKey, c.pFollowerKey, c.bLeaderLocal);
        EXPECT_EQ(outcome.eLeader, c.eLeader) << c.pszName;
        EXPECT_EQ(outcome.eFollower, c.eFollower) << c.pszName;
        EXPECT_EQ(outcome.strLeaderWhy, c.pszLeaderWhy) << c.pszName;
        EXPECT_EQ(outcome.strFollowerWhy, c.pszFollowerWhy) << c.pszName;
    }
}

TEST(SyncAuthTest, AnImpostorLeaderCannotProveTheKey)
{
    const SyncKeyPtr pKey = std::make_shared<CSyncKey>(QByteArray(kKey));
    const SyncKeyPtr pOther = std::make_shared<CSyncKey>(QByteArray("another key of another show, 44 bytes long.."));
    std::optional<SyncLine> reply;
    std::string strWhy;

    // It holds another key: its proof does not check.
    {
        CSyncFollowerHandshake follower(pKey, true);
        CSyncLeaderHandshake impostor(pOther);
        ASSERT_EQ(follower.OnLine(impostor.Opening(), "", &reply, &strWhy), SyncHandshakeStep::Pending);
        ASSERT_TRUE(reply && reply->eKind == SyncLineKind::Answer);
        SyncLine proof;
        proof.eKind = SyncLineKind::Proof;
        // The proof is made over the role "leader", the leader's nonce and the nonce the follower
        // just sent, but with the impostor's key. Opening() is called again to get the nonce
        // already sent.
        proof.strProof = pOther->Proof("leader", impostor.Opening().strNonce, reply->strNonce).toStdString();
        EXPECT_EQ(follower.OnLine(proof, "", &reply, &strWhy), SyncHandshakeStep::Refused);
        EXPECT_EQ(strWhy, "it did not prove the shared key (is it the same key file?)");
    }
    // It holds no key: it sends the follower's own proof back as its own,
    // or skips the proof, and goes straight to the list.
    for (const bool bReflect : {true, false}) {
        CSyncFollowerHandshake follower(pKey, true);
        SyncLine challenge;
        challenge.eKind = SyncLineKind::Challenge;
        challenge.strNonce = NewSyncNonce();
        ASSERT_EQ(follower.OnLine(challenge, "", &reply, &strWhy), SyncHandshakeStep::Pending);
        ASSERT_TRUE(reply.has_value());
        SyncLine next;
        next.eKind = bReflect ? SyncLineKind::Proof : SyncLineKind::Files;
        // The echoed proof was made with the right key for this very exchange, so it is refused
        // only because a proof is tied to the side that gives it.
        next.strProof = reply->strProof;
        EXPECT_EQ(follower.OnLine(next, "", &reply, &strWhy), SyncHandshakeStep::Refused) << bReflect;
        EXPECT_EQ(strWhy, bReflect ? "it did not prove the shared key (is it the same key file?)"
                                   : "it did not prove the shared key (it sent \"files\" instead)");
    }
}

TEST(SyncAuthTest, AnAnswerIsGoodForItsOwnChallengeOnly)
{
    const SyncKeyPtr pKey = std::make_shared<CSyncKey>(QByteArray(kKey));
    CSyncLeaderHandshake first(pKey), second(pKey);
    ASSERT_NE(first.Opening().strNonce, second.Opening().strNonce) << "each connection has a fresh nonce";
    CSyncFollowerHandshake follower(pKey, true);
    std::optional<SyncLine> answer, reply;
    std::string strWhy;
    // Opening() is called for the second time here and must still give the nonce of this
    // handshake, or first would not accept the answer at the end.
    ASSERT_EQ(follower.OnLine(first.Opening(), "", &answer, &strWhy), SyncHandshakeStep::Pending);
    ASSERT_TRUE(answer.has_value());
    // Overheard and played back on a connection of its own, it is refused.
    EXPECT_EQ(second.OnReply(answer, "", &reply, &strWhy), SyncHandshakeStep::Refused);
    // The same answer still works where it belongs, which shows that the refusal above came from
    // the nonce and not from a bad answer.
    EXPECT_EQ(first.OnReply(answer, "", &reply, &strWhy), SyncHandshakeStep::Done) << strWhy;
}

TEST(SyncAuthTest, WhatEachSideRefusesInPlaceOfTheHandshake)
{
    const SyncKeyPtr pKey = std::make_shared<CSyncKey>(QByteArray(kKey));
    std::optional<SyncLine> reply;
    std::string strWhy;
    SyncLine files;
    files.eKind = SyncLineKind::Files;
    EXPECT_EQ(CSyncLeaderHandshake(pKey).OnReply(files, "", &reply, &strWhy), SyncHandshakeStep::Refused);
    EXPECT_EQ(strWhy, "the follower sent \"files\" where its answer to the greeting belongs");
    // nullopt stands for a line that could not be parsed; the second argument is the parser's
    // reason, and it ends up in the brackets of the message.
    EXPECT_EQ(CSyncLeaderHandshake(nullptr).OnReply(std::nullopt, "an empty line", &reply, &strWhy),
              SyncHandshakeStep::Refused);
    EXPECT_EQ(strWhy, "the follower's answer to the greeting is no line of the channel (an empty line)");
    EXPECT_EQ(CSyncFollowerHandshake(nullptr, true).OnLine(files, "", &reply, &strWhy), SyncHandshakeStep::Refused);
    EXPECT_EQ(strWhy, "it sent \"files\" where the handshake belongs");
    // The leader's reason is shown as plain printable text.
    SyncLine refused;
    refused.eKind = SyncLineKind::Refused;
    // \x1b is the escape character, and with "[2J" after it a terminal would clear its screen.
    // Only that one byte is unprintable, so it alone becomes "?" and the rest stays readable.
    refused.strName = "no\x1b[2Jthanks";
    EXPECT_EQ(CSyncFollowerHandshake(pKey, true).OnLine(refused, "", &reply, &strWhy), SyncHandshakeStep::Refused);
    EXPECT_EQ(strWhy, "it refused this follower: no?[2Jthanks");
    EXPECT_FALSE(reply.has_value());
}

TEST(SyncAuthTest, SecretsCompareWhole)
{
    EXPECT_TRUE(SameSecretBytes("abcdef", "abcdef"));
    EXPECT_TRUE(SameSecretBytes("", ""));
    EXPECT_FALSE(SameSecretBytes("abcdef", "abcdeg")) << "the last byte";
    EXPECT_FALSE(SameSecretBytes("abcdef", "bbcdef")) << "the first byte";
    EXPECT_FALSE(SameSecretBytes("abcdef", "abcde")) << "a prefix";
    // The lengths are given because a string built from the bare literal would stop at the zero
    // byte: both would be "a" and compare equal.
    EXPECT_FALSE(SameSecretBytes(std::string("a\0b", 3), std::string("a\0c", 3))) << "past a zero byte";
}

TEST(SyncAuthTest, WithoutAKeyOnlyPeersOnThisMachineMayFollow)
{
    struct Case {
        const char* pszAddress;
        bool bMay;
    };
    const Case cases[] = {
        {"127.0.0.1", true},       {"127.10.20.30", true},  {"::1", true},
        {"::ffff:127.0.0.1", true}, {"10.0.0.2", false},     {"192.168.1.5", false},
        {"::ffff:10.0.0.2", false}, {"fe80::1", false},      {"fd00::2", false},
        {"0.0.0.0", false},         {"::", false},           {"128.0.0.1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MayFollowWithoutKey(QHostAddress(QString::fromLatin1(c.pszAddress))), c.bMay) << c.pszAddress;
}

TEST(SyncAuthTest, BindAddresses)
{
    for (const char* pszGood : {"127.0.0.1", " 10.0.0.1 ", "::1", "fd00::2", "fe80::1%lo", "0.0.0.0"}) {
        std::string strError;
        EXPECT_TRUE(ParseSyncBind(pszGood, &strError)) << pszGood << ": " << strError;
    }
    EXPECT_EQ(ParseSyncBind(" 10.0.0.1 "), "10.0.0.1");
    for (const char* pszBad : {"localhost", "", "300.1.1.1", "10.0.0.1:5020", "[::1]", "10.0.0", "010.0.0.1"}) {
        std::string strError;
        EXPECT_FALSE(ParseSyncBind(pszBad, &strError)) << pszBad;
        EXPECT_EQ(strError, "SyncBind=" + std::string(pszBad)
                                + " is no IPv4 or IPv6 address (such as 10.0.0.1 or fd00::1; no host name)")
            << pszBad;
    }
}

}  // namespace
