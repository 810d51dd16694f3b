#pragma once
// The channel's peers checked: a key shared by the leader and its followers,
// read from a file of its own, and the handshake by which each side proves
// that it holds the key without ever sending it.
//
// After the greeting the leader sends "challenge NL" (a fresh nonce) when it
// holds a key, else "nokey". A follower with a key answers "answer NF PROOF"
// (its own nonce, and HMAC-SHA256 of the key over its role and both nonces),
// one without "nokey". The leader checks the answer and sends "proof PROOF"
// (the same over its own role) before anything else; the follower takes
// nothing from a leader before that proof checks. A key on one side only is
// refused by both, saying so. The nonces make every proof good for one
// connection only, and the role in it keeps one side's proof from being
// played back as the other's.
#include "SyncProtocol.h"

#include <QByteArray>
#include <QHostAddress>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The key's bytes. Never formatted, logged or shown.
class CSyncKey {
public:
    explicit CSyncKey(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    ~CSyncKey() { m_bytes.fill('\0'); }
    CSyncKey(const CSyncKey&) = delete;
    CSyncKey& operator=(const CSyncKey&) = delete;

    // HMAC-SHA256 of the key over the role and both nonces.
    QByteArray Proof(std::string_view role, std::string_view leaderNonce, std::string_view followerNonce) const;

private:
    QByteArray m_bytes;
};

using SyncKeyPtr = std::shared_ptr<const CSyncKey>;

// A key file shorter than this (after its line end) holds no real key.
inline constexpr qsizetype kMinSyncKeyBytes = 16;
inline constexpr qsizetype kMaxSyncKeyBytes = 4096;

// The key held by the file at strPath: a regular file that neither group
// nor others may read or write, of kMinSyncKeyBytes to kMaxSyncKeyBytes
// (a line end at its end is not part of the key). Null, with why in
// *pstrError (naming the file, and its mode where that is the fault), when
// it cannot be used.
SyncKeyPtr ReadSyncKeyFile(const std::string& strPath, std::string* pstrError = nullptr);

// A fresh nonce from the system's random source.
std::string NewSyncNonce();

// Equal bytes, compared in a time that does not depend on where they differ.
bool SameSecretBytes(std::string_view a, std::string_view b);

// An IPv4 address that a dual-stack socket shows mapped into IPv6 as
// itself; any other as it is.
QHostAddress PlainAddress(const QHostAddress& address);
// Without a key a leader takes followers on its own machine only: those
// whose address is a loopback one (an IPv4 one mapped into IPv6 included).
bool MayFollowWithoutKey(const QHostAddress& peer);

// Where a handshake stands after a line.
enum class SyncHandshakeStep { Pending, Done, Refused };

// The leader's side of one follower's handshake.
class CSyncLeaderHandshake {
public:
    explicit CSyncLeaderHandshake(SyncKeyPtr pKey);

    // What the leader says right after its greeting.
    SyncLine Opening() const;
    // The follower's reply (null when it was no line of the channel, with
    // strError saying why). Done: *pReply is what to send, if anything,
    // before the list. Refused: *pstrWhy says why.
    SyncHandshakeStep OnReply(const std::optional<SyncLine>& line, const std::string& strError,
                              std::optional<SyncLine>* pReply, std::string* pstrWhy) const;

private:
    SyncKeyPtr m_pKey;
    std::string m_strNonce;
};

// The follower's side of the handshake with its leader. Without a key it
// follows a leader on its own machine only (bLeaderLocal: the leader's
// address is one that MayFollowWithoutKey takes), as a leader without a key
// takes followers.
class CSyncFollowerHandshake {
public:
    CSyncFollowerHandshake(SyncKeyPtr pKey, bool bLeaderLocal);

    // A line from the leader after its greeting (null when it was no line of
    // the channel, with strError saying why). *pReply is what to send back,
    // if anything, whatever the step. Done: the lines that follow are the
    // leader's. Refused: *pstrWhy says why.
    SyncHandshakeStep OnLine(const std::optional<SyncLine>& line, const std::string& strError,
                             std::optional<SyncLine>* pReply, std::string* pstrWhy);

private:
    SyncKeyPtr m_pKey;
    std::string m_strNonce;
    std::string m_strLeaderNonce;
    bool m_bLeaderLocal = false;
    bool m_bAnswered = false;  // the answer is out; the leader's proof comes next
};
