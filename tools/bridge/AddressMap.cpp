/*
 * Turns the text of one mapping into fields that are each a constant or an argument index, and
 * later fills them from a message to make a report. Add stores a mapping only after every part has
 * passed, so a refused text leaves the map as it was. Apply finds the mappings of an address,
 * resolves their fields through OscArgs and hands the values to the mapper. The caller gets the
 * reports of all those mappings or of none.
 */
#include "AddressMap.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {
constexpr int kMaxArgument = 1000;

std::vector<std::string_view> Split(std::string_view text, char c)
{
    std::vector<std::string_view> parts;
    // Empty pieces are kept: "1,,2" gives "1", "" and "2", so Add refuses a missing field instead
    // of shifting the later ones.
    for (size_t nStart = 0;;) {
        const size_t nEnd = text.find(c, nStart);
        parts.push_back(text.substr(nStart, nEnd == std::string_view::npos ? std::string_view::npos : nEnd - nStart));
        if (nEnd == std::string_view::npos)
            return parts;
        nStart = nEnd + 1;
    }
}

// An address a message can be sent to: a slash, then no blank, no control
// character and none of the characters OSC keeps for patterns.
bool IsAddress(std::string_view address)
{
    if (address.size() < 2 || address[0] != '/')
        return false;
    for (const char c : address) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
        // blanks.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f ||
            std::string_view(" #*,?[]{}").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}
}

bool CAddressMap::Add(std::string_view text, std::string& strError)
{
    // The last '=' divides the text, so an address may hold one itself: "/a=b=0,arg1,arg2" maps
    // "/a=b".
    const size_t nEquals = text.rfind('=');
    if (nEquals == std::string_view::npos) {
        strError = "needs ADDRESS=R,X,Y[,Z][,D]";
        return false;
    }
    const std::string_view address = text.substr(0, nEquals);
    if (!IsAddress(address)) {
        strError = "\"" + std::string(address) + "\" is not an OSC address (a '/' and no blanks or * ? , # [ ] { })";
        return false;
    }
    // COscRouter::Route tests for these addresses before it asks the map, so a mapping for one
    // would never be applied.
    if (address == "/veltrane/tracker" || TuioProfileOf(address)) {
        strError = std::string(address) + " is understood already";
        return false;
    }
    const std::vector<std::string_view> parts = Split(text.substr(nEquals + 1), ',');
    if (parts.size() < 3 || parts.size() > 5) {
        strError = "needs R,X,Y and optionally Z and D after the '='";
        return false;
    }
    static const char* const kNames[] = {"R", "X", "Y", "Z", "D"};
    Mapping mapping;
    mapping.d.dValue = 1;
    // In the order of kNames, so part i fills field i. A fourth part is therefore Z; to give D, Z
    // must be given too.
    Field* aFields[] = {&mapping.r, &mapping.x, &mapping.y, &mapping.z, &mapping.d};
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        Field& field = *aFields[i];
        const std::string strWhat = std::string(kNames[i]) + " \"" + std::string(part) + "\"";
        if (part.substr(0, 3) == "arg") {
            int nArg = 0;
            const auto result = std::from_chars(part.data() + 3, part.data() + part.size(), nArg);
            // from_chars stops at the first character it cannot use, so the end is compared too:
            // "arg2x" yields 2 but is refused.
            if (result.ec != std::errc() || result.ptr != part.data() + part.size() || nArg < 1 ||
                nArg > kMaxArgument) {
                strError = strWhat + ": an argument is arg1 to arg" + std::to_string(kMaxArgument);
                return false;
            }
            field.nArg = nArg - 1;
            continue;
        }
        double d = 0;
        const auto result = std::from_chars(part.data(), part.data() + part.size(), d);
        // from_chars also accepts "inf" and "nan", hence the finite check. The float limit is the
        // one ArgReal sets for arguments.
        if (part.empty() || result.ec != std::errc() || result.ptr != part.data() + part.size() ||
            !std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) {
            strError = strWhat + " is neither a number nor argN";
            return false;
        }
        const bool bWhole = d == std::trunc(d);
        if (i == 0 && (!bWhole || d < 0 || d >= CReportMapper::kTrackerCount)) {
            strError = strWhat + ": a tracker is 0 to 5";
            return false;
        }
        // A double holds each 32-bit integer exactly, so these comparisons are exact and the cast
        // in Apply loses nothing.
        if (i == 4 && (!bWhole || d < std::numeric_limits<int32_t>::min() || d > std::numeric_limits<int32_t>::max())) {
            strError = strWhat + ": D is a whole number of 32 bits";
            return false;
        }
        field.dValue = d;
    }
    m_mappings.emplace(std::string(address), mapping);
    return true;
}

bool CAddressMap::Apply(std::string_view address, const OscArgs& args, CReportMapper& mapper,
                        std::vector<TrackerReport>& out) const
{
    const auto [first, last] = m_mappings.equal_range(address);
    // out may already hold reports of earlier messages in the packet; a failure cuts it back to
    // this size and keeps those.
    const size_t nBefore = out.size();
    for (auto it = first; it != last; ++it) {
        const Mapping& m = it->second;
        const auto real = [&](const Field& f) {
            return f.nArg < 0 ? std::optional<double>(f.dValue) : args.Real(f.nArg);
        };
        const auto whole = [&](const Field& f, bool bFlag) {
            return f.nArg < 0 ? std::optional<int64_t>(static_cast<int64_t>(f.dValue)) : args.Whole(f.nArg, bFlag);
        };
        const auto r = whole(m.r, false), d = whole(m.d, true);
        const auto x = real(m.x), y = real(m.y), z = real(m.z);
        // The tests run left to right, so no optional is dereferenced before it is known to hold a
        // value.
        if (!r || !x || !y || !z || !d || !mapper.Report(*r, *x, *y, *z, *d, out)) {
            out.resize(nBefore);
            return false;
        }
    }
    return true;
}
