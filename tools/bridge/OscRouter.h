#pragma once
// Decodes OSC packets with liblo and routes their messages by address:
// /veltrane/tracker and the --map addresses at once, TUIO a frame at a time
// (the messages of one profile in one bundle, applied when the bundle ends,
// so that a late frame can be dropped whole). No sockets: the input hands it
// packets, tests and the fuzzer do the same.
#include "AddressMap.h"
#include "ReportMapper.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How often each (address, type tags) pair was not reported, for --verbose.
class CMessageTally {
public:
    enum class Kind { UnknownAddress, Unreadable };
    // Pairs named apart; the rest are counted together.
    static constexpr size_t kMaxPairs = 256;

    // True the first time the pair is seen. Pairs are kept as they are
    // named: cut short, and with '?' for bytes that are not printable ASCII,
    // so that no sender can write control sequences to a terminal or log.
    bool Note(Kind kind, std::string_view address, std::string_view types);
    static std::string Named(std::string_view text);
    // Calls f(kind, address, types, count) for every pair seen again since
    // the last call (and "..." for the pairs beyond kMaxPairs), then starts
    // counting anew.
    void TakeRepeats(const std::function<void(Kind, const std::string&, const std::string&, int64_t)>& f);

private:
    struct Count {
        Kind kind;
        int64_t nSince = 0;
    };
    std::map<std::pair<std::string, std::string>, Count> m_pairs;
    int64_t m_nOthersSince = 0;
};

class COscRouter {
public:
    // Bundles within bundles beyond this depth are malformed.
    static constexpr int kMaxDepth = 8;

    COscRouter(CReportMapper& mapper, const CAddressMap& map) : m_mapper(mapper), m_map(map) {}

    // Called the first time a pair is not reported, with the pair as the
    // tally names it, and with the reason of each kind of malformed packet
    // the first time.
    std::function<void(CMessageTally::Kind, const std::string& strAddress, const std::string& strTypes)> onFirstPair;
    std::function<void(std::string_view reason)> onFirstMalformed;

    // One packet, a message or a bundle: its reports go into out. A packet
    // that is not OSC as a whole changes nothing and counts as malformed.
    void Dispatch(const char* pData, size_t nSize, std::vector<TrackerReport>& out);

    int64_t MessageCount() const { return m_nMessages; }
    int64_t IgnoredCount() const { return m_nIgnored; }        // an address nobody takes
    int64_t UnreadableCount() const { return m_nUnreadable; }  // arguments that cannot be read
    int64_t MalformedCount() const { return m_nMalformed; }
    int64_t LateFrameCount() const { return m_nLateFrames; }
    CMessageTally& Tally() { return m_tally; }

private:
    struct Decoded;
    bool Decode(const char* pData, size_t nSize, int nDepth, Decoded& decoded, std::string& strReason);
    void Route(Decoded& decoded, std::vector<TrackerReport>& out);
    void NotReported(CMessageTally::Kind kind, std::string_view address, const char* pszTypes);

    CReportMapper& m_mapper;
    const CAddressMap& m_map;
    CMessageTally m_tally;
    std::vector<std::string> m_namedMalformed;
    int64_t m_nMessages = 0;
    int64_t m_nIgnored = 0;
    int64_t m_nUnreadable = 0;
    int64_t m_nMalformed = 0;
    int64_t m_nLateFrames = 0;
};
