#include "ReportMapper.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace {
void AppendNumber(std::string& text, double d)
{
    // to_chars never looks at the locale; 4 decimals as the simulator writes.
    char buffer[64];  // ±3.4e38 at most: see ArgReal
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed, 4);
    text.append(buffer, result.ptr);
}

// Finite, and short enough for the client's values (a float's range, and
// twice that once --center has stretched it, takes at most 45 characters).
bool Printable(double d)
{
    return std::isfinite(d) && std::fabs(d) <= 1e39;
}

// Where a profile's "set" has what a report needs: its argument count with
// "set" itself, X (Y follows it) and Z, which is the angle for 2D objects and
// blobs and z where the profile has one (-1: Z is 0).
struct SetLayout {
    TuioProfile profile;
    const char* pszAddress;
    int nArgs;
    int nX;
    int nZ;
};
constexpr SetLayout kLayouts[kTuioProfileCount] = {
    {TuioProfile::Cursor2D, "/tuio/2Dcur", 7, 2, -1},    // set s x y X Y m
    {TuioProfile::Object2D, "/tuio/2Dobj", 11, 3, 5},    // set s i x y a X Y A m r
    {TuioProfile::Blob2D, "/tuio/2Dblb", 13, 2, 4},      // set s x y a w h f X Y A m r
    {TuioProfile::Cursor25D, "/tuio/25Dcur", 9, 2, 4},   // set s x y z X Y Z m
    {TuioProfile::Object25D, "/tuio/25Dobj", 13, 3, 5},  // set s i x y z a X Y Z A m r
    {TuioProfile::Blob25D, "/tuio/25Dblb", 15, 2, 4},    // set s x y z a w h f X Y Z A m r
    {TuioProfile::Cursor3D, "/tuio/3Dcur", 9, 2, 4},     // set s x y z X Y Z m
    {TuioProfile::Object3D, "/tuio/3Dobj", 17, 3, 5},    // set s i x y z a b c X Y Z A B C m r
    {TuioProfile::Blob3D, "/tuio/3Dblb", 20, 2, 4},      // set s x y z a b c w h d v X Y Z A B C m r
};

const SetLayout& LayoutOf(TuioProfile profile)
{
    return kLayouts[static_cast<size_t>(profile)];
}

// A source name is kept to this length, so a sender cannot make it grow.
constexpr size_t kMaxSourceName = 256;

std::string_view Command(const OscArgs& args)
{
    const char* pszCommand = args.Text(0);
    return pszCommand != nullptr ? std::string_view(pszCommand) : std::string_view();
}

// "fseq" and its frame, which TUIO gives 32 bits.
bool IsFrame(const OscArgs& args)
{
    const auto nFrame = args.Whole(1);
    return Command(args) == "fseq" && args.argc == 2 && nFrame && *nFrame >= std::numeric_limits<int32_t>::min() &&
           *nFrame <= std::numeric_limits<int32_t>::max();
}
}

std::optional<TuioProfile> TuioProfileOf(std::string_view address)
{
    for (const SetLayout& layout : kLayouts) {
        if (address == layout.pszAddress)
            return layout.profile;
    }
    return std::nullopt;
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

bool CReportMapper::Report(int64_t nTracker, double x, double y, double z, int64_t nDevice,
                           std::vector<TrackerReport>& out)
{
    if (nTracker < 0 || nTracker >= kTrackerCount || nDevice < std::numeric_limits<int32_t>::min() ||
        nDevice > std::numeric_limits<int32_t>::max() || !Printable(x) || !Printable(y) || !Printable(z))
        return false;
    const int n = static_cast<int>(nTracker);
    out.push_back({n, FormatReport(n, static_cast<int32_t>(nDevice), x, y, z)});
    return true;
}

bool CReportMapper::Tracker(const OscArgs& args, std::vector<TrackerReport>& out)
{
    if (args.argc != 4 && args.argc != 5)
        return false;
    const auto nTracker = args.Whole(0);
    const auto x = args.Real(1), y = args.Real(2), z = args.Real(3);
    const auto nDevice = args.argc == 5 ? args.Whole(4, true) : std::optional<int64_t>(1);
    if (!nTracker || !x || !y || !z || !nDevice)
        return false;
    return Report(*nTracker, *x, *y, *z, *nDevice, out);
}

CReportMapper::Frame CReportMapper::Tuio(TuioProfile profile, const std::vector<OscArgs>& messages,
                                         std::vector<TrackerReport>& out, std::vector<size_t>& unreadable)
{
    std::string_view sourceName;
    std::optional<int64_t> nFrame;
    for (const OscArgs& args : messages) {
        const std::string_view command = Command(args);
        if (command == "source" && args.argc == 2 && args.Text(1) != nullptr)
            sourceName = std::string_view(args.Text(1)).substr(0, kMaxSourceName);
        else if (IsFrame(args))
            nFrame = args.Whole(1);
    }
    Source& source = SourceNamed(sourceName, out);
    source.nLastHeard = m_nHeard++;
    if (nFrame && *nFrame != -1) {
        std::optional<int64_t>& last = source.lastFrame[static_cast<size_t>(profile)];
        if (last && *nFrame < *last && *last - *nFrame < kRestartStep)
            return Frame::Late;
        last = nFrame;
    }
    for (size_t i = 0; i < messages.size(); ++i) {
        const OscArgs& args = messages[i];
        const std::string_view command = Command(args);
        bool bRead = false;
        if (command == "source")
            bRead = args.argc == 2 && args.Text(1) != nullptr;
        else if (command == "fseq")
            bRead = IsFrame(args);
        else if (command == "alive")
            bRead = Alive(source.nId, profile, args, out);
        else if (command == "set")
            bRead = Set(source.nId, profile, args, out);
        if (!bRead)
            unreadable.push_back(i);
    }
    return Frame::Applied;
}

CReportMapper::Source& CReportMapper::SourceNamed(std::string_view name, std::vector<TrackerReport>& out)
{
    if (const auto it = m_sources.find(name); it != m_sources.end())
        return it->second;
    if (m_sources.size() >= kMaxSources) {
        const auto oldest = std::min_element(m_sources.begin(), m_sources.end(), [](const auto& a, const auto& b) {
            return a.second.nLastHeard < b.second.nLastHeard;
        });
        const uint32_t nGone = oldest->second.nId;
        m_sources.erase(oldest);
        EndSessions([nGone](const Key& key) { return key.nSource == nGone; }, out);
        AssignFreeTrackers(out);
    }
    Source& source = m_sources[std::string(name)];
    source.nId = m_nNextSource++;
    return source;
}

bool CReportMapper::Alive(uint32_t nSource, TuioProfile profile, const OscArgs& args, std::vector<TrackerReport>& out)
{
    std::vector<int64_t> ids;
    for (int i = 1; i < args.argc; ++i) {
        const auto nId = args.Whole(i);
        if (!nId)
            return false;
        ids.push_back(*nId);
    }
    if (ids.size() > kMaxSessionsPerProfile)
        ids.resize(kMaxSessionsPerProfile);
    const std::set<int64_t> alive(ids.begin(), ids.end());
    // Sessions that left report their tracker once, so rows fall back to their offset.
    EndSessions(
        [&](const Key& key) { return key.nSource == nSource && key.profile == profile && alive.count(key.nId) == 0; },
        out);
    // New sessions queue in the order the message lists them.
    for (int64_t nId : ids) {
        const auto [it, bNew] = m_sessions.try_emplace({nSource, profile, nId});
        if (bNew)
            it->second.nOrder = m_nNextOrder++;
    }
    AssignFreeTrackers(out);
    return true;
}

template <typename F>
void CReportMapper::EndSessions(F&& leaves, std::vector<TrackerReport>& out)
{
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (!leaves(it->first)) {
            ++it;
            continue;
        }
        const Session& session = it->second;
        if (session.nTracker >= 0) {
            m_aHolders[static_cast<size_t>(session.nTracker)] = nullptr;
            out.push_back({session.nTracker, FormatReport(session.nTracker, m_options.nLostDevice, session.x,
                                                          session.y, session.z)});
        }
        it = m_sessions.erase(it);
    }
}

bool CReportMapper::Set(uint32_t nSource, TuioProfile profile, const OscArgs& args, std::vector<TrackerReport>& out)
{
    const SetLayout& layout = LayoutOf(profile);
    if (args.argc != layout.nArgs)
        return false;
    const auto nId = args.Whole(1);
    const auto x = args.Real(layout.nX), y = args.Real(layout.nX + 1);
    const auto z = layout.nZ >= 0 ? args.Real(layout.nZ) : std::optional<double>(0);
    if (!nId || !x || !y || !z)
        return false;
    const auto it = m_sessions.find({nSource, profile, *nId});
    if (it == m_sessions.end())
        return false;
    Session& session = it->second;
    session.x = Coordinate(*x);
    session.y = Coordinate(*y);
    session.z = *z;
    session.bPlaced = true;
    if (session.nTracker >= 0)
        out.push_back({session.nTracker, FormatReport(session.nTracker, 1, session.x, session.y, session.z)});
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

std::optional<int64_t> CReportMapper::SessionOf(int nTracker) const
{
    if (nTracker < 0 || nTracker >= kTrackerCount || m_aHolders[static_cast<size_t>(nTracker)] == nullptr)
        return std::nullopt;
    return m_aHolders[static_cast<size_t>(nTracker)]->nId;
}
