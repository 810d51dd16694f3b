/*
 * Turns one line of the channel into a SyncLine and back, and holds no state between calls. A
 * table gives each kind its first word and its fields in order. Parsing looks the word up there
 * and hands each field's text to TakeField, which checks it and stores it. Formatting takes just
 * the word from the table and writes the fields in a switch of its own, so a changed field list
 * must be changed in both places.
 */
#include "SyncProtocol.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

// A type fixes both the accepted range and the SyncLine member that TakeField fills, so two fields
// of one type in the same kind would overwrite each other.
enum class FieldType {
    Version,    // the greeting's version: a whole number
    Port,       // 1..65535
    Count,      // 0..kMaxSyncFiles
    Index,      // 1..kMaxSyncFiles
    Rate,       // a decimal number, not zero, at most kMaxSyncRate either way
    ClockTime,  // whole nanoseconds, 0 or more
    Position,   // the same
    Name,       // the rest of the line, not empty
    Nonce,      // kSyncNonceBytes bytes as lowercase hex
    Proof,      // the same
};

struct Field {
    FieldType eType;
    const char* pszWhat;  // as the error message names it
};

// One kind of line: its first word, and its fields in order.
struct LineKind {
    const char* pszWord;
    SyncLineKind eKind;
    std::vector<Field> fields;
};

// Built on the first call and kept for the rest of the run, so pointers to its rows stay valid. A
// Name must be the last field of its row, since it takes everything left of the line.
const std::vector<LineKind>& Kinds()
{
    static const std::vector<LineKind> kinds = {
        {kSyncGreeting, SyncLineKind::Hello, {{FieldType::Version, "version"}, {FieldType::Port, "clock port"}}},
        {"files", SyncLineKind::Files, {{FieldType::Count, "file count"}}},
        {"entry", SyncLineKind::Entry, {{FieldType::Index, "file number"}, {FieldType::Name, "file name"}}},
        {"file", SyncLineKind::File, {{FieldType::Index, "file number"}, {FieldType::ClockTime, "clock time"}}},
        {"rate", SyncLineKind::Rate,
         {{FieldType::Rate, "rate"}, {FieldType::ClockTime, "clock time"}, {FieldType::Position, "position"}}},
        {"play", SyncLineKind::Play,
         {{FieldType::Rate, "rate"}, {FieldType::ClockTime, "clock time"}, {FieldType::Position, "position"}}},
        {"pause", SyncLineKind::Pause, {{FieldType::ClockTime, "clock time"}, {FieldType::Position, "position"}}},
        {"pos", SyncLineKind::Position,
         {{FieldType::Rate, "rate"}, {FieldType::ClockTime, "clock time"}, {FieldType::Position, "position"}}},
        {"challenge", SyncLineKind::Challenge, {{FieldType::Nonce, "nonce"}}},
        {"nokey", SyncLineKind::NoKey, {}},
        {"answer", SyncLineKind::Answer, {{FieldType::Nonce, "nonce"}, {FieldType::Proof, "proof"}}},
        {"proof", SyncLineKind::Proof, {{FieldType::Proof, "proof"}}},
        {"refused", SyncLineKind::Refused, {{FieldType::Name, "reason"}}},
    };
    return kinds;
}

const LineKind* KindOf(SyncLineKind eKind)
{
    for (const LineKind& kind : Kinds())
        if (kind.eKind == eKind)
            return &kind;
    return nullptr;
}

// The next word of rest (up to a space), and rest after it and its space.
std::string_view NextWord(std::string_view& rest)
{
    // "play 1 5 7" yields "play" and leaves "1 5 7". Two spaces in a row yield an empty word,
    // which the number and hex fields refuse.
    const size_t n = rest.find(' ');
    const std::string_view word = rest.substr(0, n);
    rest = n == std::string_view::npos ? std::string_view() : rest.substr(n + 1);
    return word;
}

// from_chars stops at the first character it cannot use, so the end is compared too: "12x" is
// refused, not read as 12. A number too large for T comes back as an error. nOut is left alone on
// failure.
template <typename T>
bool WholeNumber(std::string_view text, T nMin, T nMax, T& nOut)
{
    T n{};
    const auto [pEnd, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || error != std::errc() || pEnd != text.data() + text.size() || n < nMin || n > nMax)
        return false;
    nOut = n;
    return true;
}

// kSyncNonceBytes bytes from their lowercase hex digits.
bool HexBytes(std::string_view text, std::string& out)
{
    // The fixed, even length checked here keeps text[i + 1] inside the text in the loop below.
    if (text.size() != 2 * kSyncNonceBytes)
        return false;
    const auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    std::string bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int nHigh = digit(text[i]), nLow = digit(text[i + 1]);
        if (nHigh < 0 || nLow < 0)
            return false;
        // "a3" becomes 10 * 16 + 3 = 163.
        bytes.push_back(char(nHigh * 16 + nLow));
    }
    // Stored only once every digit has proved good, so a refused text leaves out unchanged.
    out = std::move(bytes);
    return true;
}

std::string Hex(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    // Unsigned, because a byte above 127 in a signed char would give a negative index into
    // kDigits.
    for (unsigned char c : bytes)
        text += {kDigits[c >> 4], kDigits[c & 15]};
    return text;
}

// Why text cannot be the field, or "" when it was stored into line.
std::string TakeField(const Field& field, std::string_view text, SyncLine& line)
{
    const std::string strQuoted = "\"" + std::string(text) + "\"";
    switch (field.eType) {
    case FieldType::Version:
        return WholeNumber(text, 0, std::numeric_limits<int>::max(), line.nVersion) ? "" : strQuoted + " is no version number";
    case FieldType::Port:
        return WholeNumber(text, 1, 65535, line.nClockPort) ? "" : strQuoted + " is no port from 1 to 65535";
    case FieldType::Count:
        return WholeNumber(text, 0, kMaxSyncFiles, line.nCount)
                   ? "" : strQuoted + " is no count from 0 to " + std::to_string(kMaxSyncFiles);
    case FieldType::Index:
        return WholeNumber(text, 1, kMaxSyncFiles, line.nIndex)
                   ? "" : strQuoted + " is no file number from 1 to " + std::to_string(kMaxSyncFiles);
    // Both share one range, 0 up to the largest int64_t; a minus sign parses but then fails the
    // lower bound.
    case FieldType::ClockTime:
    case FieldType::Position:
        return WholeNumber(text, int64_t(0), std::numeric_limits<int64_t>::max(),
                           field.eType == FieldType::ClockTime ? line.nClock : line.nPosition)
                   ? "" : strQuoted + " is no whole number of nanoseconds";
    case FieldType::Rate: {
        double d = 0.0;
        // The fixed format refuses exponents: "1e3" stops at the "e". It still reads "inf" and
        // "nan", hence the isfinite test.
        const auto [pEnd, error] = std::from_chars(text.data(), text.data() + text.size(), d, std::chars_format::fixed);
        if (text.empty() || error != std::errc() || pEnd != text.data() + text.size() || !std::isfinite(d))
            return strQuoted + " is no decimal number";
        // The sign is free: -1.5 passes, 0 and 100.5 do not.
        if (d == 0.0 || std::fabs(d) > kMaxSyncRate)
            return strQuoted + " is zero or beyond " + std::to_string(int(kMaxSyncRate)) + " either way";
        line.dRate = d;
        return "";
    }
    case FieldType::Name:
        if (text.empty())
            return "it is empty";
        line.strName = std::string(text);
        return "";
    case FieldType::Nonce:
    case FieldType::Proof:
        return HexBytes(text, field.eType == FieldType::Nonce ? line.strNonce : line.strProof)
                   ? "" : strQuoted + " is not " + std::to_string(2 * kSyncNonceBytes) + " lowercase hex digits";
    }
    return "unknown field";
}

// The reason is dropped when the caller gave no place for it.
bool Refuse(std::string* pstrError, std::string strWhy)
{
    if (pstrError != nullptr)
        *pstrError = std::move(strWhy);
    return false;
}

}  // namespace

std::optional<SyncLine> ParseSyncLine(std::string_view text, std::string* pstrError)
{
    // Checked before anything is quoted into a message; exactly kMaxSyncLine bytes still pass.
    if (text.size() > kMaxSyncLine) {
        Refuse(pstrError, "a line longer than " + std::to_string(kMaxSyncLine) + " bytes");
        return std::nullopt;
    }
    std::string_view rest = text;
    const std::string_view word = NextWord(rest);
    const LineKind* pKind = nullptr;
    for (const LineKind& kind : Kinds())
        if (word == kind.pszWord)
            pKind = &kind;
    if (pKind == nullptr) {
        Refuse(pstrError, word.empty() ? std::string("an empty line") : "an unknown kind of line \"" + std::string(word) + "\"");
        return std::nullopt;
    }
    SyncLine line;
    line.eKind = pKind->eKind;
    // Serves both too few and too many fields. For pause it reads: "pause" takes 2 fields (clock
    // time, position).
    const auto countError = [&] {
        if (pKind->fields.empty())
            return "\"" + std::string(pKind->pszWord) + "\" takes no fields";
        std::string strFields;
        for (const Field& field : pKind->fields)
            strFields += (strFields.empty() ? "" : ", ") + std::string(field.pszWhat);
        return "\"" + std::string(pKind->pszWord) + "\" takes " + std::to_string(pKind->fields.size())
               + (pKind->fields.size() == 1 ? " field (" : " fields (") + strFields + ")";
    };
    for (const Field& field : pKind->fields) {
        // "pause 5" stores the clock time and ends here at the position.
        if (rest.empty())
            return Refuse(pstrError, countError()), std::nullopt;
        // A name may hold spaces: "entry 2 my clip.webm" gives "my clip.webm". The exchange
        // empties rest, so the check after the loop sees nothing left over.
        const std::string_view value = field.eType == FieldType::Name ? std::exchange(rest, {}) : NextWord(rest);
        const std::string strWhy = TakeField(field, value, line);
        if (!strWhy.empty())
            return Refuse(pstrError, "\"" + std::string(pKind->pszWord) + "\": the " + field.pszWhat + " " + strWhy),
                   std::nullopt;
    }
    // "pause 5 6 7" still has "7" here.
    if (!rest.empty())
        return Refuse(pstrError, countError()), std::nullopt;
    // Members the kind has no field for keep their defaults, which matters to operator==, as it
    // compares them all.
    return line;
}

// Values are written as given, without the range checks of ParseSyncLine.
std::string FormatSyncLine(const SyncLine& line)
{
    const LineKind* pKind = KindOf(line.eKind);
    std::string strLine = pKind != nullptr ? pKind->pszWord : "";
    // to_chars writes the shortest digits that read back as the same double, with a point in any
    // locale. Fixed format is needed because TakeField refuses exponents. Text that does not fit
    // the buffer is replaced by "1".
    const auto rate = [](double d) {
        std::array<char, 64> buffer{};
        const auto [pEnd, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), d, std::chars_format::fixed);
        return error == std::errc() ? std::string(buffer.data(), pEnd) : std::string("1");
    };
    const auto add = [&strLine](const std::string& strField) { strLine += " " + strField; };
    // The order of the add calls must match the field order in Kinds. Play with rate -1.5, clock
    // 10 and position 20 becomes "play -1.5 10 20".
    switch (line.eKind) {
    case SyncLineKind::Hello: add(std::to_string(line.nVersion)), add(std::to_string(line.nClockPort)); break;
    case SyncLineKind::Files: add(std::to_string(line.nCount)); break;
    case SyncLineKind::Entry: add(std::to_string(line.nIndex)), add(line.strName); break;
    case SyncLineKind::File: add(std::to_string(line.nIndex)), add(std::to_string(line.nClock)); break;
    case SyncLineKind::Pause: add(std::to_string(line.nClock)), add(std::to_string(line.nPosition)); break;
    case SyncLineKind::Rate:
    case SyncLineKind::Play:
    case SyncLineKind::Position:
        add(rate(line.dRate)), add(std::to_string(line.nClock)), add(std::to_string(line.nPosition));
        break;
    case SyncLineKind::Challenge: add(Hex(line.strNonce)); break;
    case SyncLineKind::NoKey: break;
    case SyncLineKind::Answer: add(Hex(line.strNonce)), add(Hex(line.strProof)); break;
    case SyncLineKind::Proof: add(Hex(line.strProof)); break;
    case SyncLineKind::Refused: add(line.strName); break;
    }
    // ParseSyncLine does not expect this line end; it has to be taken off first, as
    // CSyncLineReader does.
    return strLine + "\n";
}

// "/clips/red.webm" gives "red.webm"; a path without a slash comes back whole, and one ending in a
// slash gives an empty name.
std::string SyncFileName(std::string_view path)
{
    const size_t nSlash = path.find_last_of('/');
    return std::string(nSlash == std::string_view::npos ? path : path.substr(nSlash + 1));
}
