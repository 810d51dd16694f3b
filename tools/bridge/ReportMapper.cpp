/*
 * Turns direct tracker messages and TUIO messages into one-line text reports, appended to the
 * caller's vector. A direct message is checked and formatted without touching any state. TUIO goes
 * through a session table: "alive" adds and removes sessions and hands out tracker numbers, and
 * "set" stores a position and reports it if the session holds a number. The session table and the
 * array of holders must agree: a session's tracker number and the holder entry pointing back at
 * its key are set and cleared together. A false result means the message was refused, and nothing
 * was appended.
 */
#include "ReportMapper.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
#include <string_view>

namespace {
void AppendNumber(std::string& text, double d)
{
    // to_chars never looks at the locale; 4 decimals as the simulator writes.
    char buffer[64];
    // A value in float's range needs at most 45 characters: a sign, 39 digits, the point and 4
    // decimals.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed, 4);
    text.append(buffer, result.ptr);
}

bool AllFinite(std::initializer_list<float> values)
{
    return std::all_of(values.begin(), values.end(), [](float f) { return std::isfinite(f); });
}
}

int32_t ArgInt(const lo_arg* pArg)
{
    // Copied bytewise because OSC aligns arguments to four bytes only, while the lo_arg union has
    // 8-byte members.
    int32_t n;
    std::memcpy(&n, static_cast<const void*>(pArg), sizeof n);
    return n;
}

float ArgFloat(const lo_arg* pArg)
{
    float f;
    std::memcpy(&f, static_cast<const void*>(pArg), sizeof f);
    return f;
}

const char* ArgString(const lo_arg* pArg)
{
    // A string argument's characters start at the argument's own address, so there is no pointer
    // to follow.
    return reinterpret_cast<const char*>(pArg);
}

std::string CReportMapper::FormatReport(int nTracker, int32_t nDevice, double x, double y, double z)
{
    std::string text = "[R=" + std::to_string(nTracker) + ",D=" + std::to_string(nDevice) + ",X=";
    AppendNumber(text, x);
    text += ",Y=";
    AppendNumber(text, y);
    text += ",Z=";
    AppendNumber(text, z);
    text += "]\r\n";
    return text;
}

bool CReportMapper::Tracker(int32_t nTracker, float x, float y, float z, int32_t nDevice,
                            std::vector<TrackerReport>& out)
{
    // NaN and infinity would be written as words, not as numbers, so they are refused here.
    if (nTracker < 0 || nTracker >= kTrackerCount || !AllFinite({x, y, z}))
        return false;
    out.push_back({nTracker, FormatReport(nTracker, nDevice, x, y, z)});
    return true;
}

bool CReportMapper::Tuio(TuioProfile profile, const char* pszTypes, lo_arg* const* argv, int argc,
                         std::vector<TrackerReport>& out)
{
    const std::string_view types = pszTypes != nullptr ? pszTypes : "";
    // Matching argc to the tags lets the exact tag checks below also vouch for each argv index
    // they use.
    if (types.empty() || types[0] != 's' || argc != static_cast<int>(types.size()))
        return false;
    const std::string_view command = ArgString(argv[0]);
    if (command == "alive")
        {
        // A bare "s" passes too: an empty list ends every session of this profile.
        if (types.find_first_not_of('i', 1) != std::string_view::npos)
            return false;
        Alive(profile, argv, argc, out);
        return true;
    }
    // Accepted without effect, so that the caller does not count it as ignored.
    if (command == "fseq")
        return types == "si";
    if (command == "source")
        return types == "ss";
    if (command != "set")
        return false;
    if (profile == TuioProfile::Cursor2D) {
        // set s x y X Y m
        if (types != "sifffff" || !AllFinite({ArgFloat(argv[2]), ArgFloat(argv[3])}))
            return false;
        return Set({profile, ArgInt(argv[1])}, Coordinate(ArgFloat(argv[2])), Coordinate(ArgFloat(argv[3])), 0,
                   out);
    }
    // set s i x y a X Y A m r
    if (types != "siiffffffff" || !AllFinite({ArgFloat(argv[3]), ArgFloat(argv[4]), ArgFloat(argv[5])}))
        return false;
    return Set({profile, ArgInt(argv[1])}, Coordinate(ArgFloat(argv[3])), Coordinate(ArgFloat(argv[4])),
               ArgFloat(argv[5]), out);
}

void CReportMapper::Alive(TuioProfile profile, lo_arg* const* argv, int argc, std::vector<TrackerReport>& out)
{
    std::set<int32_t> alive;
    for (int i = 1; i < argc; ++i)
        alive.insert(ArgInt(argv[i]));

    // Sessions that left report their tracker once, so rows fall back to their offset.
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        // Cursors and objects send separate lists, so one profile's list must not end the other's
        // sessions.
        if (it->first.profile != profile || alive.count(it->first.nId) != 0) {
            ++it;
            continue;
        }
        const Session& session = it->second;
        if (session.nTracker >= 0) {
            // The holder points at the key inside this map node, so it is cleared before the erase
            // below.
            m_aHolders[static_cast<size_t>(session.nTracker)] = nullptr;
            out.push_back({session.nTracker, FormatReport(session.nTracker, m_options.nLostDevice, session.x,
                                                          session.y, session.z)});
        }
        it = m_sessions.erase(it);
    }
    // New sessions queue in the order the message lists them.
    for (int i = 1; i < argc; ++i) {
        // A known or repeated id keeps its existing entry, and with it its tracker and place in
        // the queue.
        const auto [it, bNew] = m_sessions.try_emplace({profile, ArgInt(argv[i])});
        if (bNew)
            it->second.nOrder = m_nNextOrder++;
    }
    // Runs last, so a number freed above can go to a waiting session within the same message.
    AssignFreeTrackers(out);
}

bool CReportMapper::Set(Key key, double x, double y, double z, std::vector<TrackerReport>& out)
{
    const auto it = m_sessions.find(key);
    // Only "alive" creates sessions; a position for an unlisted id is refused.
    if (it == m_sessions.end())
        return false;
    Session& session = it->second;
    session.x = x;
    session.y = y;
    session.z = z;
    session.bPlaced = true;
    // Without a tracker the position is just stored, and is reported when a number comes free.
    if (session.nTracker >= 0)
        out.push_back({session.nTracker, FormatReport(session.nTracker, 1, x, y, z)});
    return true;
}

void CReportMapper::AssignFreeTrackers(std::vector<TrackerReport>& out)
{
    const auto nFree = std::count(m_aHolders.begin(), m_aHolders.end(), nullptr);
    if (nFree == 0)
        return;
    std::vector<std::map<Key, Session>::iterator> waiting;
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        if (it->second.nTracker < 0)
            waiting.push_back(it);
    }
    const auto nTake = std::min<ptrdiff_t>(nFree, static_cast<ptrdiff_t>(waiting.size()));
    // Only the longest-waiting nTake need sorting: with 2 free and 5 waiting, the first 2.
    std::partial_sort(waiting.begin(), waiting.begin() + nTake, waiting.end(),
                      [](const auto& a, const auto& b) { return a->second.nOrder < b->second.nOrder; });
    int nTracker = 0;
    for (ptrdiff_t i = 0; i < nTake; ++i) {
        // Lowest free number first: with 0 and 2 held, two sessions get 1 and 3. It cannot run off
        // the end, as nTake never exceeds nFree.
        while (m_aHolders[static_cast<size_t>(nTracker)] != nullptr)
            ++nTracker;
        Session& session = waiting[static_cast<size_t>(i)]->second;
        session.nTracker = nTracker;
        // std::map keeps its keys in place while other entries come and go, so this pointer holds
        // until the session itself is erased.
        m_aHolders[static_cast<size_t>(nTracker)] = &waiting[static_cast<size_t>(i)]->first;
        // A session that moved while it waited shows where it is now.
        if (session.bPlaced)
            out.push_back({nTracker, FormatReport(nTracker, 1, session.x, session.y, session.z)});
    }
}

// Gives the id without its profile, so a cursor and an object with the same id look alike here.
std::optional<int32_t> CReportMapper::SessionOf(int nTracker) const
{
    if (nTracker < 0 || nTracker >= kTrackerCount || m_aHolders[static_cast<size_t>(nTracker)] == nullptr)
        return std::nullopt;
    return m_aHolders[static_cast<size_t>(nTracker)]->nId;
}
