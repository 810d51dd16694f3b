/*
 * Loads a shared secret from a file and lets two ends of a channel prove to each other that they
 * hold it. ReadSyncKeyFile gives an immutable key; each handshake object takes that key, or null
 * for none, and with a key draws one nonce when it is built. The handshake classes do no I/O: the
 * caller passes in parsed lines, sends what comes back in *pReply and acts on the returned step.
 * The leader's side is one Opening and one OnReply, while the follower's keeps state between
 * calls, because with a key it waits for a challenge and then for a proof.
 */
#include "SyncAuth.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kLeaderRole = "leader";
constexpr std::string_view kFollowerRole = "follower";

// The result is false whatever happens, and the callers here drop it: "Refuse(...), nullptr"
// stores the message first and then gives the null pointer to return.
bool Refuse(std::string* pstrError, std::string strWhy)
{
    if (pstrError != nullptr)
        *pstrError = std::move(strWhy);
    return false;
}

SyncLine Line(SyncLineKind eKind)
{
    SyncLine line;
    line.eKind = eKind;
    return line;
}

// A word of the other side's, quoted for a message.
std::string KindWord(const SyncLine& line)
{
    // Cut at the first blank or line end, so that only the leading word gets into a message and no
    // nonce or proof after it does.
    const std::string strLine = FormatSyncLine(line);
    return "\"" + strLine.substr(0, strLine.find_first_of(" \n")) + "\"";
}

// Text from the other side made fit for the log and the status bar.
std::string Printable(std::string_view text)
{
    std::string strOut;
    for (char c : text)
        strOut.push_back(c >= ' ' && c <= '~' ? c : '?');
    return strOut;
}

}  // namespace

QByteArray CSyncKey::Proof(std::string_view role, std::string_view leaderNonce, std::string_view followerNonce) const
{
    // The nonces have one length, so role, a separator and the two in a row
    // name one message only.
    QByteArray message(role.data(), qsizetype(role.size()));
    message += '\n';
    // The leader's nonce goes first whichever side is computing; swapping the two on one side
    // would make every proof fail.
    message.append(leaderNonce.data(), qsizetype(leaderNonce.size()));
    message.append(followerNonce.data(), qsizetype(followerNonce.size()));
    // The result is the 32 raw bytes of the digest, not hex text, so it may hold zero bytes and
    // must be handled with its length.
    return QMessageAuthenticationCode::hash(message, m_bytes, QCryptographicHash::Sha256);
}

SyncKeyPtr ReadSyncKeyFile(const std::string& strPath, std::string* pstrError)
{
    const std::string strFile = "the key file " + strPath;
    // Not blocking: a FIFO in its place must not hold the program up.
    const int fd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return Refuse(pstrError, "cannot open " + strFile + ": " + std::strerror(errno)), nullptr;
    // Closes the descriptor on every return below, the refusals included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // The file opened is the one checked, whatever its name points to meanwhile.
    if (::fstat(fd, &st) != 0)
        return Refuse(pstrError, "cannot read " + strFile + ": " + std::strerror(errno)), nullptr;
    // A directory can be opened for reading too and is turned away here, as are FIFOs and devices.
    if (!S_ISREG(st.st_mode))
        return Refuse(pstrError, strFile + " is no regular file"), nullptr;
    // 077 covers every permission bit of group and others: 0640 leaves 040 and is refused, 0600
    // and 0400 leave 0 and pass.
    if ((st.st_mode & 077) != 0) {
        std::array<char, 8> mode{};
        std::snprintf(mode.data(), mode.size(), "%04o", unsigned(st.st_mode & 07777));
        return Refuse(pstrError, strFile + " has mode " + mode.data()
                                     + ": a key file must be open to its owner only (chmod 600 " + strPath + ")"),
               nullptr;
    }
    QByteArray bytes;
    std::array<char, 1024> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A signal that interrupts the read is no failure; the same read is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Refuse(pstrError, "cannot read " + strFile + ": " + std::strerror(errno)), nullptr;
        if (n == 0)
            break;
        bytes.append(buffer.data(), qsizetype(n));
        // The 2 leaves room for a "\r\n" after a key of full length: 4096 + 2 = 4098 bytes pass,
        // and 4099 end the loop, so a huge file is never read whole. 4098 bytes without a line end
        // pass here but fail the size check below.
        if (bytes.size() > kMaxSyncKeyBytes + 2) {
            bytes.fill('\0');
            return Refuse(pstrError, strFile + " is larger than " + std::to_string(kMaxSyncKeyBytes)
                                         + " bytes: it is no key file"),
                   nullptr;
        }
    }
    buffer.fill('\0');
    // A file written by an editor or echo ends in a line end that is no part of the key.
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    const qsizetype nSize = bytes.size();
    if (nSize == 0)
        return Refuse(pstrError, strFile + " is empty: it holds no key"), nullptr;
    if (nSize < kMinSyncKeyBytes || nSize > kMaxSyncKeyBytes) {
        bytes.fill('\0');
        return Refuse(pstrError, strFile + " holds " + std::to_string(nSize) + " bytes; a key has "
                                     + std::to_string(kMinSyncKeyBytes) + " to " + std::to_string(kMaxSyncKeyBytes)
                                     + " (make one with: head -c 32 /dev/urandom | base64 > " + strPath + ")"),
               nullptr;
    }
    // Moved, not copied, so that the key object holds these bytes and overwrites them when its
    // last owner lets go.
    return std::make_shared<const CSyncKey>(std::move(bytes));
}

std::string NewSyncNonce()
{
    // The nonce is filled in 4-byte words, so kSyncNonceBytes must be a multiple of 4. With 18
    // there would be 4 words, 16 bytes, and the copy below would read past them.
    std::array<quint32, kSyncNonceBytes / sizeof(quint32)> words{};
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    return std::string(reinterpret_cast<const char*>(words.data()), kSyncNonceBytes);
}

bool SameSecretBytes(std::string_view a, std::string_view b)
{
    // Leaving early here tells only that the lengths differ, and the length of a SHA-256 proof is
    // no secret.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    // Each differing bit stays set in diff (0x41 against 0x43 leaves 0x02), so the loop runs to
    // the end wherever the difference lies. A break on the first one would undo that.
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QHostAddress PlainAddress(const QHostAddress& address)
{
    bool bV4 = false;
    const quint32 nV4 = address.toIPv4Address(&bV4);
    return bV4 ? QHostAddress(nV4) : address;
}

bool MayFollowWithoutKey(const QHostAddress& peer)
{
    return PlainAddress(peer).isLoopback();
}

namespace {

// Computes the proof the other side should have sent, so role is the sender's, not the checker's.
// A proof of the wrong length simply does not hold.
bool ProofHolds(const CSyncKey& key, std::string_view role, std::string_view leaderNonce, std::string_view followerNonce,
                std::string_view proof)
{
    const QByteArray expected = key.Proof(role, leaderNonce, followerNonce);
    return SameSecretBytes(std::string_view(expected.constData(), size_t(expected.size())), proof);
}

std::string ProofOf(const CSyncKey& key, std::string_view role, std::string_view leaderNonce,
                    std::string_view followerNonce)
{
    const QByteArray proof = key.Proof(role, leaderNonce, followerNonce);
    return std::string(proof.constData(), size_t(proof.size()));
}

}  // namespace

CSyncLeaderHandshake::CSyncLeaderHandshake(SyncKeyPtr pKey) : m_pKey(std::move(pKey))
{
    // The nonce lasts as long as the object, so each connection needs a handshake object of its
    // own. Without a key no path reads the nonce.
    if (m_pKey)
        m_strNonce = NewSyncNonce();
}

SyncLine CSyncLeaderHandshake::Opening() const
{
    if (!m_pKey)
        return Line(SyncLineKind::NoKey);
    SyncLine challenge = Line(SyncLineKind::Challenge);
    challenge.strNonce = m_strNonce;
    return challenge;
}

SyncHandshakeStep CSyncLeaderHandshake::OnReply(const std::optional<SyncLine>& line, const std::string& strError,
                                                std::optional<SyncLine>* pReply, std::string* pstrWhy) const
{
    // Cleared first, so that a refusal never leaves an earlier reply for the caller to send.
    pReply->reset();
    const auto refuse = [pstrWhy](std::string strWhy) {
        *pstrWhy = std::move(strWhy);
        return SyncHandshakeStep::Refused;
    };
    if (!line)
        return refuse("the follower's answer to the greeting is no line of the channel (" + strError + ")");
    // Two sides without a key are done at once, with nothing to send. The peer's address plays no
    // part here; MayFollowWithoutKey answers that question separately.
    if (line->eKind == SyncLineKind::NoKey) {
        if (m_pKey)
            return refuse("the follower holds no shared key and the leader does: set SyncKeyFile on both sides");
        return SyncHandshakeStep::Done;
    }
    if (line->eKind != SyncLineKind::Answer)
        return refuse("the follower sent " + KindWord(*line) + " where its answer to the greeting belongs");
    // Reached because a follower with a key answers even a "nokey" greeting. This must come before
    // the proof check, which dereferences the key.
    if (!m_pKey)
        return refuse("the follower holds a shared key and the leader none: set the same SyncKeyFile on both sides");
    if (!ProofHolds(*m_pKey, kFollowerRole, m_strNonce, line->strNonce, line->strProof))
        return refuse("the follower did not prove the shared key (is it the same key file?)");
    // The leader's proof is made only after the follower's has held, so a peer without the key is
    // never given one.
    SyncLine proof = Line(SyncLineKind::Proof);
    proof.strProof = ProofOf(*m_pKey, kLeaderRole, m_strNonce, line->strNonce);
    *pReply = proof;
    return SyncHandshakeStep::Done;
}

CSyncFollowerHandshake::CSyncFollowerHandshake(SyncKeyPtr pKey, bool bLeaderLocal)
    : m_pKey(std::move(pKey)), m_bLeaderLocal(bLeaderLocal)
{
    if (m_pKey)
        m_strNonce = NewSyncNonce();
}

// With a key the way is Challenge, Pending, Proof, Done, over two calls; with none on either side
// a single NoKey line leads to Done.
SyncHandshakeStep CSyncFollowerHandshake::OnLine(const std::optional<SyncLine>& line, const std::string& strError,
                                                 std::optional<SyncLine>* pReply, std::string* pstrWhy)
{
    pReply->reset();
    const auto refuse = [pstrWhy](std::string strWhy) {
        *pstrWhy = std::move(strWhy);
        return SyncHandshakeStep::Refused;
    };
    if (!line)
        return refuse("its handshake line is no line of the channel (" + strError + ")");
    // Tested before the state is looked at, so the leader's own reason is reported both before and
    // after the answer has gone out.
    if (line->eKind == SyncLineKind::Refused)
        return refuse("it refused this follower: " + Printable(line->strName));
    if (!m_pKey && !m_bLeaderLocal)
        return refuse("without a shared key this follower follows a leader on its own machine only: "
                      "set SyncKeyFile on both sides");
    // With a key the answer goes out whatever the leader holds, so that a
    // leader without one learns that this side has one.
    const auto answer = [&](std::string_view leaderNonce) {
        // Needs a key; both calls below stand where m_pKey has been tested.
        SyncLine reply = Line(SyncLineKind::Answer);
        reply.strNonce = m_strNonce;
        reply.strProof = ProofOf(*m_pKey, kFollowerRole, leaderNonce, m_strNonce);
        *pReply = reply;
    };
    // m_bAnswered is set only on the path that has a key, so m_pKey needs no test in here.
    if (m_bAnswered) {
        if (line->eKind != SyncLineKind::Proof)
            return refuse("it did not prove the shared key (it sent " + KindWord(*line) + " instead)");
        if (!ProofHolds(*m_pKey, kLeaderRole, m_strLeaderNonce, m_strNonce, line->strProof))
            return refuse("it did not prove the shared key (is it the same key file?)");
        return SyncHandshakeStep::Done;
    }
    if (line->eKind == SyncLineKind::Challenge) {
        // The reply is set along with the refusal, so the caller must send it before closing or
        // the leader will not learn the reason.
        if (!m_pKey) {
            *pReply = Line(SyncLineKind::NoKey);
            return refuse("it asks for a shared key and this follower holds none: set SyncKeyFile on both sides");
        }
        // Kept because the proof is checked against this nonce in the next call, when the
        // challenge line is gone.
        m_strLeaderNonce = line->strNonce;
        answer(m_strLeaderNonce);
        m_bAnswered = true;
        return SyncHandshakeStep::Pending;
    }
    if (line->eKind == SyncLineKind::NoKey) {
        if (m_pKey) {
            // There is no leader's nonce to answer. The line's kind is what counts: OnReply
            // without a key refuses an Answer before it looks at the proof.
            answer({});
            return refuse("it holds no shared key and this follower does: set the same SyncKeyFile on both sides");
        }
        *pReply = Line(SyncLineKind::NoKey);
        return SyncHandshakeStep::Done;
    }
    // Any other kind ends here, a Proof that comes before a Challenge included.
    return refuse("it sent " + KindWord(*line) + " where the handshake belongs");
}
