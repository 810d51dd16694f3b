/*
 * Turns the texts of the playback settings into typed values, with one parser for each key. A
 * parser trims blanks, checks the text and returns a value; on failure it returns nullopt and, if
 * the caller gave a string, leaves there a message with the key and the text. Nothing is kept
 * between calls, so they may come in any order. FormatVideoCrop writes a crop in the form
 * ParseVideoCrop reads.
 */
#include "SyncConfig.h"

#include <QHostAddress>

#include <charconv>

namespace {

bool Refuse(std::string* pstrError, std::string strWhy)
{
    if (pstrError != nullptr)
        *pstrError = std::move(strWhy);
    return false;
}

std::string_view Trimmed(std::string_view text)
{
    // Only spaces and tabs go; a line end stays and makes the parsers' checks fail or becomes part
    // of a host. The result is a view into the caller's text and must not outlive it.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool Number(std::string_view text, int nMax, int& nOut)
{
    text = Trimmed(text);
    int n = 0;
    const auto [pEnd, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be the number: "80x" stops before the end, "+5" does not parse and a
    // value too large for int sets error. nOut is written on success only, so a caller's default
    // survives a failure.
    if (text.empty() || error != std::errc() || pEnd != text.data() + text.size() || n < 0 || n > nMax)
        return false;
    nOut = n;
    return true;
}

bool SameWord(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Only a is lowered, and only in ASCII, so b must be given in lower case: "LEADER" matches
        // "leader", but nothing with a capital in b can match.
        const char c = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        if (c != b[i])
            return false;
    }
    return true;
}

}  // namespace

std::optional<SyncRole> ParseSyncRole(std::string_view text, std::string* pstrError)
{
    text = Trimmed(text);
    if (text.empty())
        return SyncRole::Alone;
    if (SameWord(text, "leader"))
        return SyncRole::Leader;
    if (SameWord(text, "follower"))
        return SyncRole::Follower;
    Refuse(pstrError, "SyncRole=" + std::string(text) + " is neither leader nor follower");
    return std::nullopt;
}

std::optional<SyncAddress> ParseSyncLeader(std::string_view text, std::string* pstrError)
{
    text = Trimmed(text);
    const auto refuse = [&](const char* pszWhy) {
        Refuse(pstrError, "SyncLeader=" + std::string(text) + ": " + pszWhy);
        return std::nullopt;
    };
    SyncAddress address;
    std::string_view port;
    if (text.starts_with('[')) {
        const size_t nClose = text.find(']');
        if (nClose == std::string_view::npos)
            return refuse("the address has no closing \"]\"");
        // For "[::1]:5020" nClose is 4, so the host is the 3 characters "::1" and after is
        // ":5020".
        address.strHost = std::string(text.substr(1, nClose - 1));
        const std::string_view after = text.substr(nClose + 1);
        if (!after.empty() && !after.starts_with(':'))
            return refuse("only \":port\" may follow the address");
        port = after.empty() ? std::string_view() : after.substr(1);
        // A lone ":" would leave port empty and pass for a missing one, which takes the default;
        // it is refused instead.
        if (after.size() == 1)
            return refuse("the port is missing after \":\"");
    } else {
        const size_t nColon = text.rfind(':');
        // If the first and last colon differ there are at least two, and which one starts the port
        // cannot be told.
        if (nColon != std::string_view::npos && text.find(':') != nColon)
            return refuse("an IPv6 address goes in brackets, as [::1]:5020");
        // Without a colon nColon is npos and substr takes the whole text as the host.
        address.strHost = std::string(text.substr(0, nColon));
        if (nColon != std::string_view::npos) {
            port = text.substr(nColon + 1);
            if (port.empty())
                return refuse("the port is missing after \":\"");
        }
    }
    if (address.strHost.empty())
        return refuse("no host");
    int nPort = kDefaultSyncPort;
    // With no port given the default stays. 0 is refused here although ParseSyncPort takes it: a
    // follower needs a real port to connect to.
    if (!port.empty() && (!Number(port, 65535, nPort) || nPort == 0))
        return refuse("the port is no number from 1 to 65535");
    address.nPort = uint16_t(nPort);
    return address;
}

std::optional<uint16_t> ParseSyncPort(std::string_view text, std::string* pstrError)
{
    int n = 0;
    // An empty text is refused as well, so a caller must deal with an absent key before calling.
    if (!Number(text, 65535, n)) {
        Refuse(pstrError, "SyncPort=" + std::string(Trimmed(text)) + " is no port from 0 to 65535");
        return std::nullopt;
    }
    return uint16_t(n);
}

std::optional<std::string> ParseSyncBind(std::string_view text, std::string* pstrError)
{
    const std::string strText(Trimmed(text));
    // A name would have to be resolved, and could stand for several addresses.
    // IPv4 in its four parts only: "10.0.0" or "010.0.0.1" would be read as
    // other addresses than they seem to name.
    QHostAddress address;
    // An IPv4 text must come back from toString unchanged, which short or zero-padded forms do
    // not. IPv6 is not compared, as one address has several valid spellings (fd00:0::1 and
    // fd00::1).
    if (strText.empty() || !address.setAddress(QString::fromStdString(strText))
        || (address.protocol() == QAbstractSocket::IPv4Protocol && address.toString().toStdString() != strText)) {
        Refuse(pstrError, "SyncBind=" + strText + " is no IPv4 or IPv6 address (such as 10.0.0.1 or fd00::1; no host name)");
        return std::nullopt;
    }
    return strText;
}

std::optional<VideoCropRect> ParseVideoCrop(std::string_view text, std::string* pstrError)
{
    const std::string strText(Trimmed(text));
    int a[4] = {};
    std::string_view rest = strText;
    for (int i = 0; i < 4; ++i) {
        const size_t nComma = rest.find(',');
        const bool bLast = i == 3;
        // A comma must follow each of the first three numbers and none the fourth: "1,2,3" fails
        // at i = 2 for want of one, "1,2,3,4,5" at i = 3 for having one. Number trims, so "1, 2,
        // 3, 4" is fine.
        if (bLast != (nComma == std::string_view::npos) || !Number(rest.substr(0, nComma), 65535, a[i])) {
            Refuse(pstrError, "PlayerCrop=" + strText + " is not left,top,right,bottom in pixels from 0 to 65535");
            return std::nullopt;
        }
        rest = bLast ? std::string_view() : rest.substr(nComma + 1);
    }
    return VideoCropRect{a[0], a[1], a[2], a[3]};
}

std::string FormatVideoCrop(const VideoCropRect& crop)
{
    // Same order as the parser, so {8, 0, 8, 0} gives "8,0,8,0" and reads back equal while each
    // value is from 0 to 65535.
    return std::to_string(crop.nLeft) + "," + std::to_string(crop.nTop) + "," + std::to_string(crop.nRight) + ","
           + std::to_string(crop.nBottom);
}
