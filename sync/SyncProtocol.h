#pragma once
// The lines of the synchronised-playback channel: plain ASCII, one event a
// line, ended by "\n" (a "\r" before it is ignored). Times are nanoseconds
// of the leader's exported clock, positions nanoseconds of stream time,
// rates decimal numbers; nonces and proofs are 32 bytes as 64 lowercase hex
// digits.
//
//   VELTRANE-SYNC 2 CLOCKPORT   first line: the channel's version, and the UDP port of the leader's clock
// the handshake, right after it (SyncAuth.h):
//   challenge NONCE             the leader holds a shared key: prove it over this nonce
//   nokey                       (either side) it holds no shared key
//   answer NONCE PROOF          (the follower) its nonce, and its proof of the key over both nonces
//   proof PROOF                 the leader's proof of the key over both nonces
//   refused WHY                 the leader refuses this follower and closes (the rest of the line)
// then, once the handshake is through:
//   files N                     the leader's file list has N files; N "entry" lines follow
//   entry I NAME                file I (from 1) is NAME (its name without folders; the rest of the line)
//   file I T0                   file I plays; its stream time 0 was at clock time T0
//   rate R T P                  the rate is R from clock time T, where the stream is at P (T a little ahead:
//                               every client changes its rate then)
//   play R T P                  playing again at rate R; at clock time T the stream is at P
//   pause T P                   paused at P since clock time T
//   pos R T P                   while playing, once a second: at clock time T the stream was at P
//
// ParseSyncLine reads one line by a table of the kinds and their fields;
// a bad line is refused with a message that names the kind, the field and
// the text it could not take.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr int kSyncVersion = 2;
inline constexpr const char* kSyncGreeting = "VELTRANE-SYNC";
// Longer lines are refused: no event needs more, and the reader's memory stays bounded.
inline constexpr std::size_t kMaxSyncLine = 1024;
inline constexpr int kMaxSyncFiles = 65536;
inline constexpr double kMaxSyncRate = 100.0;

inline constexpr std::size_t kSyncNonceBytes = 32;

enum class SyncLineKind { Hello, Files, Entry, File, Rate, Play, Pause, Position, Challenge, NoKey, Answer, Proof, Refused };

struct SyncLine {
    SyncLineKind eKind = SyncLineKind::Position;
    int nVersion = 0;    // Hello
    int nClockPort = 0;  // Hello
    int nCount = 0;      // Files
    int nIndex = 0;      // Entry, File: from 1
    std::string strName; // Entry; Refused: the reason
    double dRate = 1.0;  // Rate, Play, Position
    int64_t nClock = 0;  // clock time (T0 for File)
    int64_t nPosition = 0;
    std::string strNonce;  // Challenge, Answer: kSyncNonceBytes bytes
    std::string strProof;  // Answer, Proof: the same

    bool operator==(const SyncLine&) const = default;
};

// The line without its end; empty on success, else why it was refused.
std::optional<SyncLine> ParseSyncLine(std::string_view line, std::string* pstrError = nullptr);
// The line with its "\n".
std::string FormatSyncLine(const SyncLine& line);
// A file of the list as the channel names it: without its folders.
std::string SyncFileName(std::string_view path);

// Gathers lines from bytes cut anywhere. Bytes past kMaxSyncLine without a
// line end make one refused line, and the rest of it is skipped.
class CSyncLineReader {
public:
    // Calls onLine(text) for each whole line and onTooLong() for each line
    // that was too long, in stream order.
    template <typename OnLine, typename OnTooLong>
    void Feed(std::string_view bytes, OnLine onLine, OnTooLong onTooLong)
    {
        for (char c : bytes) {
            if (c == '\n') {
                if (m_bSkipping)
                    m_bSkipping = false;
                else
                    onLine(std::string_view(m_strLine).substr(0, m_strLine.ends_with('\r') ? m_strLine.size() - 1
                                                                                          : m_strLine.size()));
                m_strLine.clear();
            } else if (!m_bSkipping) {
                if (m_strLine.size() >= kMaxSyncLine) {
                    m_strLine.clear();
                    m_bSkipping = true;
                    onTooLong();
                } else {
                    m_strLine.push_back(c);
                }
            }
        }
    }
    void Reset()
    {
        m_strLine.clear();
        m_bSkipping = false;
    }

private:
    std::string m_strLine;
    bool m_bSkipping = false;
};
