/*
 * Turns the text of a row's map setting into a RowMap and back, and finds the device value that
 * scales a row's positions. Reading goes from ';' parts to ',' fields to numbers, over views into
 * the caller's text, so that text must outlive the call. Writing puts the fields in the order the
 * reader takes them. A part is stored whole or not at all, since ReadAxis fills a local map and
 * returns it only once every field has read.
 */
#include "RangeMap.h"

#include "CrtNumbers.h"
#include "MediaAppState.h"

#include <charconv>

namespace {
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Folds only s, and only A to Z whatever the locale, so word must be given in lower case.
bool SameWord(std::string_view s, std::string_view word)
{
    if (s.size() != word.size())
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i] >= 'A' && s[i] <= 'Z' ? char(s[i] - 'A' + 'a') : s[i];
        if (c != word[i])
            return false;
    }
    return true;
}

// Splits s at every cSeparator.
std::vector<std::string_view> Split(std::string_view s, char cSeparator)
{
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t n = s.find(cSeparator);
        // When no separator is left, n is npos and substr takes the whole rest. Empty fields are
        // kept: "a;;b" gives three fields and an empty text gives one, so a trailing comma in an
        // axis part reaches ReadAxis as an empty field and is refused.
        fields.push_back(s.substr(0, n));
        if (n == std::string_view::npos)
            return fields;
        s.remove_prefix(n + 1);
    }
}

// Gives 0 to 2, the index into RowMap::axes, or -1: "y" gives 'Y' - 'X' = 1.
int AxisIndex(std::string_view name)
{
    name = Trimmed(name);
    if (name.size() != 1)
        return -1;
    const char c = name[0] >= 'a' && name[0] <= 'z' ? char(name[0] - 'a' + 'A') : name[0];
    return c >= 'X' && c <= 'Z' ? c - 'X' : -1;
}

// One axis' fields after its "AXIS:"; the reason when they do not read.
std::optional<AxisMap> ReadAxis(std::string_view fieldsText, std::string& strReason)
{
    const std::vector<std::string_view> fields = Split(fieldsText, ',');
    if (fields.size() < 4) {
        strReason = "it needs in0,in1,out0,out1";
        return std::nullopt;
    }
    AxisMap map;
    double* const numbers[] = {&map.dIn0, &map.dIn1, &map.dOut0, &map.dOut1};
    for (size_t i = 0; i < 4; ++i) {
        const std::optional<double> d = ReadMapNumber(fields[i]);
        if (!d) {
            strReason = "\"" + std::string(Trimmed(fields[i])) + "\" is not a decimal number";
            return std::nullopt;
        }
        *numbers[i] = *d;
    }
    // Tells that a curve was read. A second curve or a second clamp matches no branch below and
    // ends in the error.
    bool bCurve = false;
    for (size_t i = 4; i < fields.size(); ++i) {
        const std::string_view field = Trimmed(fields[i]);
        if (SameWord(field, "clamp") && !map.bClamp) {
            map.bClamp = true;
            continue;
        }
        if (!bCurve && SameWord(field, "smoothstep")) {
            map.eCurve = MapCurve::Smoothstep;
            bCurve = true;
            continue;
        }
        const size_t nColon = field.find(':');
        if (!bCurve && nColon != std::string_view::npos && SameWord(Trimmed(field.substr(0, nColon)), "gamma")) {
            const std::optional<double> dGamma = ReadMapNumber(field.substr(nColon + 1));
            if (!dGamma || !(*dGamma > 0.0)) {
                strReason = "gamma needs a number above 0";
                return std::nullopt;
            }
            map.eCurve = MapCurve::Gamma;
            map.dGamma = *dGamma;
            bCurve = true;
            continue;
        }
        strReason = "\"" + std::string(field) + "\" is neither clamp nor a curve (gamma:G, smoothstep), or repeats one";
        return std::nullopt;
    }
    return map;
}
}

std::optional<double> ReadMapNumber(std::string_view field)
{
    field = Trimmed(field);
    if (field.empty())
        return std::nullopt;
    // strtod-style reading needs a terminating NUL, which a view into a longer text lacks.
    const std::string text(field);
    const char* pEnd = text.c_str();
    const double d = CrtStrtod(text.c_str(), &pEnd);
    // The whole field must be used up, so "12px" is refused.
    if (pEnd != text.c_str() + text.size() || !std::isfinite(d))
        return std::nullopt;
    return d;
}

std::string MapNumberText(double d)
{
    char buffer[32];
    const auto fixed = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed);
    // A fixed form that overruns the buffer comes back as an error, so ec is tested before the
    // length. 1e300 needs 301 digits and falls through to "1e+300"; the general form of a double
    // takes at most 24 characters and fits.
    if (fixed.ec == std::errc() && fixed.ptr - buffer <= 20)
        return std::string(buffer, fixed.ptr);
    const auto general = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::general);
    return std::string(buffer, general.ptr);
}

const char* AxisName(int nAxis)
{
    static const char* const kNames[] = {"X", "Y", "Z"};
    return nAxis >= 0 && nAxis < 3 ? kNames[nAxis] : "";
}

RowMap ParseRowMap(std::string_view text, std::vector<RowMapError>* pErrors)
{
    RowMap map;
    for (std::string_view part : Split(text, ';')) {
        part = Trimmed(part);
        if (part.empty())
            continue;
        std::string strReason;
        const size_t nColon = part.find(':');
        // Only the first colon ends the axis name; the one in "gamma:2" stays in the fields.
        const int nAxis = nColon == std::string_view::npos ? -1 : AxisIndex(part.substr(0, nColon));
        std::optional<AxisMap> axis;
        if (nAxis < 0)
            strReason = "it must start with X:, Y: or Z:";
        else if (map.axes[size_t(nAxis)])
            strReason = std::string(AxisName(nAxis)) + " is mapped already";
        else
            axis = ReadAxis(part.substr(nColon + 1), strReason);
        if (axis)
            map.axes[size_t(nAxis)] = axis;
        else if (pErrors != nullptr)
            pErrors->push_back({std::string(part), strReason});
    }
    return map;
}

std::string FormatAxisMap(const AxisMap& map)
{
    std::string text = MapNumberText(map.dIn0) + "," + MapNumberText(map.dIn1) + "," + MapNumberText(map.dOut0) + "," +
                       MapNumberText(map.dOut1);
    if (map.bClamp)
        text += ",clamp";
    // A linear curve has no word, so nothing is written for it.
    if (map.eCurve == MapCurve::Gamma)
        text += ",gamma:" + MapNumberText(map.dGamma);
    else if (map.eCurve == MapCurve::Smoothstep)
        text += ",smoothstep";
    return text;
}

std::string FormatRowMap(const RowMap& map)
{
    std::string text;
    for (int i = 0; i < 3; ++i) {
        if (!map.axes[size_t(i)])
            continue;
        if (!text.empty())
            text += ';';
        text += std::string(AxisName(i)) + ":" + FormatAxisMap(*map.axes[size_t(i)]);
    }
    return text;
}

int32_t MappingDeviceValue(const CMediaAppState& state, const CMediaMatrixRow& row)
{
    // Updates reach the rows as server 1, device R + 1.
    const int nTracker = row.m_nDeviceIndex - 1;
    if (row.m_nServerIndex != 1 || nTracker < 0 || nTracker >= kTrackerCount)
        return 1;
    const int32_t lDevice = state.m_aTrackers[nTracker].m_lDeviceValue;
    // Positions are multiplied by this value, so 0 would wipe them out while 1 leaves them as they
    // are.
    return lDevice != 0 ? lDevice : 1;
}
