#pragma once
// Turns decoded OSC messages into report texts: /veltrane/tracker directly,
// TUIO 1.1's profiles through a table of sessions that each hold one of the
// six trackers while they are alive. No input or output of its own, so tests
// and the fuzzer drive it without sockets.
#include "OscArgs.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TrackerReport {
    int nTracker = 0;
    std::string strText;  // "[R=0,D=1,X=0.5000,Y=0.2500,Z=0.0000]\r\n"

    bool operator==(const TrackerReport&) const = default;
};

enum class TuioProfile { Cursor2D, Object2D, Blob2D, Cursor25D, Object25D, Blob25D, Cursor3D, Object3D, Blob3D };
constexpr int kTuioProfileCount = 9;

// "/tuio/2Dcur" and the rest; nothing for any other address.
std::optional<TuioProfile> TuioProfileOf(std::string_view address);

struct MapperOptions {
    bool bCenter = false;     // TUIO's 0..1 becomes -1..1
    int32_t nLostDevice = 0;  // D of the report for a session that left
};

class CReportMapper {
public:
    static constexpr int kTrackerCount = 6;
    // Senders told apart by their TUIO "source"; beyond these the one heard
    // from least recently is forgotten, its sessions ending.
    static constexpr size_t kMaxSources = 32;
    // Sessions kept of one sender and profile; an "alive" that lists more
    // keeps the first ones, so no sender makes the table grow without end.
    static constexpr size_t kMaxSessionsPerProfile = 128;
    // A frame this many or more below the last one is a restarted sender's, not a late one.
    static constexpr int64_t kRestartStep = 100;

    explicit CReportMapper(MapperOptions options = {}) : m_options(options) {}

    // The report text, reals with four decimals in every locale.
    static std::string FormatReport(int nTracker, int32_t nDevice, double x, double y, double z);

    // One report; false (nothing reported) for a tracker outside 0..5, a D
    // outside 32 bits or a coordinate that is not a finite number.
    bool Report(int64_t nTracker, double x, double y, double z, int64_t nDevice, std::vector<TrackerReport>& out);

    // /veltrane/tracker R X Y Z [D]; false when the arguments cannot be read.
    bool Tracker(const OscArgs& args, std::vector<TrackerReport>& out);

    enum class Frame { Applied, Late };
    // One TUIO frame: the messages of one profile in one bundle, or one
    // message on its own. Its "source" names the sender (none: the unnamed
    // one). With an "fseq" below the last one of that sender and profile the
    // frame is late and nothing of it applies; fseq -1 always applies.
    // Otherwise "alive" and "set" apply in order. A message that is none of
    // "source", "alive", "set" and "fseq" with the arguments TUIO 1.1 gives
    // them, or a "set" of a session that is not alive, changes nothing and
    // its index goes into unreadable.
    Frame Tuio(TuioProfile profile, const std::vector<OscArgs>& messages, std::vector<TrackerReport>& out,
               std::vector<size_t>& unreadable);

    // The session holding a tracker, or nothing when it is free.
    std::optional<int64_t> SessionOf(int nTracker) const;
    size_t SessionCount() const { return m_sessions.size(); }
    size_t SourceCount() const { return m_sources.size(); }

private:
    struct Key {
        uint32_t nSource;
        TuioProfile profile;
        int64_t nId;
        auto operator<=>(const Key&) const = default;
    };
    struct Session {
        int nTracker = -1;  // -1: waiting for a free one
        uint64_t nOrder = 0;
        bool bPlaced = false;
        double x = 0, y = 0, z = 0;
    };
    struct Source {
        uint32_t nId = 0;
        uint64_t nLastHeard = 0;
        std::array<std::optional<int64_t>, kTuioProfileCount> lastFrame;
    };

    Source& SourceNamed(std::string_view name, std::vector<TrackerReport>& out);
    bool Alive(uint32_t nSource, TuioProfile profile, const OscArgs& args, std::vector<TrackerReport>& out);
    bool Set(uint32_t nSource, TuioProfile profile, const OscArgs& args, std::vector<TrackerReport>& out);
    // Ends the sessions for which leaves(key) holds, reporting their trackers once.
    template <typename F>
    void EndSessions(F&& leaves, std::vector<TrackerReport>& out);
    void AssignFreeTrackers(std::vector<TrackerReport>& out);
    double Coordinate(double d) const { return m_options.bCenter ? 2.0 * d - 1.0 : d; }

    MapperOptions m_options;
    std::map<Key, Session> m_sessions;
    std::array<const Key*, kTrackerCount> m_aHolders{};
    uint64_t m_nNextOrder = 0;
    std::map<std::string, Source, std::less<>> m_sources;
    uint32_t m_nNextSource = 0;
    uint64_t m_nHeard = 0;
};
