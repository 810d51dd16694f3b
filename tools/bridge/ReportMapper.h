#pragma once
// Turns decoded OSC messages into report texts: /veltrane/tracker directly,
// TUIO 1.1 cursors and objects through a table of sessions that each hold
// one of the six trackers while they are alive. No input or output of its
// own, so tests and the fuzzer drive it without sockets.
#include <lo/lo_osc_types.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct TrackerReport {
    int nTracker = 0;
    std::string strText;  // "[R=0,D=1,X=0.5000,Y=0.2500,Z=0.0000]\r\n"

    bool operator==(const TrackerReport&) const = default;
};

enum class TuioProfile { Cursor2D, Object2D };

// liblo's arguments lie in the packet at 4-byte alignment, less than lo_arg's
// own, so they are read bytewise rather than through its members.
int32_t ArgInt(const lo_arg* pArg);
float ArgFloat(const lo_arg* pArg);
const char* ArgString(const lo_arg* pArg);

struct MapperOptions {
    bool bCenter = false;     // TUIO's 0..1 becomes -1..1
    int32_t nLostDevice = 0;  // D of the report for a session that left
};

class CReportMapper {
public:
    static constexpr int kTrackerCount = 6;

    explicit CReportMapper(MapperOptions options = {}) : m_options(options) {}

    // The report text, reals with four decimals in every locale.
    static std::string FormatReport(int nTracker, int32_t nDevice, double x, double y, double z);

    // /veltrane/tracker: false (nothing reported) for a tracker outside
    // 0..5 or a coordinate that is not a finite number.
    bool Tracker(int32_t nTracker, float x, float y, float z, int32_t nDevice, std::vector<TrackerReport>& out);

    // /tuio/2Dcur and /tuio/2Dobj with their OSC type tags (no leading ',').
    // False when the message is none of "source", "alive", "set" and "fseq"
    // with the arguments TUIO 1.1 gives them, or a "set" of a session that
    // is not alive.
    bool Tuio(TuioProfile profile, const char* pszTypes, lo_arg* const* argv, int argc,
              std::vector<TrackerReport>& out);

    // The session holding a tracker, or nothing when it is free.
    std::optional<int32_t> SessionOf(int nTracker) const;
    size_t SessionCount() const { return m_sessions.size(); }

private:
    struct Key {
        TuioProfile profile;
        int32_t nId;
        auto operator<=>(const Key&) const = default;
    };
    struct Session {
        int nTracker = -1;  // -1: waiting for a free one
        uint64_t nOrder = 0;
        bool bPlaced = false;
        double x = 0, y = 0, z = 0;
    };

    void Alive(TuioProfile profile, lo_arg* const* argv, int argc, std::vector<TrackerReport>& out);
    bool Set(Key key, double x, double y, double z, std::vector<TrackerReport>& out);
    void AssignFreeTrackers(std::vector<TrackerReport>& out);
    double Coordinate(float f) const { return m_options.bCenter ? 2.0 * f - 1.0 : f; }

    MapperOptions m_options;
    std::map<Key, Session> m_sessions;
    std::array<const Key*, kTrackerCount> m_aHolders{};
    uint64_t m_nNextOrder = 0;
};
