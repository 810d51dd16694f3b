// Arbitrary sequences of OSC packets through the bridge's decoding and
// mapping: messages and bundles (nested, damaged, cut short) to every address
// it takes (the tracker, every TUIO profile, --map lines) with arguments of
// every type, TUIO commands with colliding session ids, sources and frame
// numbers, and --map lines of any bytes. Every report must be one the client
// reads as meant, a broken packet must change nothing, and the tracker table
// must stay sound: no session waits while a tracker is free. Any broken
// promise aborts.
#include "AddressMap.h"
#include "OscRouter.h"
#include "ReportMapper.h"

#include <lo/lo.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {
void Check(bool b)
{
    if (!b)
        std::abort();
}

// Takes bytes from the front; zeros once they run out.
class Bytes {
public:
    Bytes(const uint8_t* pData, size_t nSize) : m_p(pData), m_nLeft(nSize) {}
    bool Empty() const { return m_nLeft == 0; }
    uint8_t Byte()
    {
        if (m_nLeft == 0)
            return 0;
        --m_nLeft;
        return *m_p++;
    }
    uint32_t Word()
    {
        uint32_t n = 0;
        for (int i = 0; i < 4; ++i)
            n = (n << 8) | Byte();
        return n;
    }
    int32_t Int() { return static_cast<int32_t>(Word()); }
    // Any bit pattern: NaN, infinities and denormals included.
    float Float()
    {
        const uint32_t n = Word();
        float f;
        std::memcpy(&f, &n, sizeof f);
        return f;
    }
    // Mostly a few ids that collide, sometimes any.
    int32_t SessionId()
    {
        const uint8_t b = Byte();
        return b < 240 ? b % 12 : Int();
    }

private:
    const uint8_t* m_p;
    size_t m_nLeft;
};

// One number of a report: optional minus, digits, a point, four digits.
bool IsNumber(std::string_view text)
{
    const size_t nPoint = text.find('.');
    if (nPoint == std::string_view::npos || text.size() - nPoint != 5)
        return false;
    double d = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), d);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(d);
}

void CheckReport(const TrackerReport& report)
{
    Check(report.nTracker >= 0 && report.nTracker < CReportMapper::kTrackerCount);
    std::string_view text = report.strText;
    const std::string strHead = "[R=" + std::to_string(report.nTracker) + ",D=";
    Check(text.substr(0, strHead.size()) == strHead);
    Check(text.size() >= 3 && text.substr(text.size() - 3) == "]\r\n");
    text = text.substr(strHead.size(), text.size() - strHead.size() - 3);
    const size_t nX = text.find(",X=");
    const size_t nY = text.find(",Y=");
    const size_t nZ = text.find(",Z=");
    Check(nX != std::string_view::npos && nY != std::string_view::npos && nZ != std::string_view::npos);
    Check(nX < nY && nY < nZ);
    int32_t nDevice = 0;
    const auto device = std::from_chars(text.data(), text.data() + nX, nDevice);
    Check(device.ec == std::errc() && device.ptr == text.data() + nX);
    Check(IsNumber(text.substr(nX + 3, nY - nX - 3)));
    Check(IsNumber(text.substr(nY + 3, nZ - nY - 3)));
    Check(IsNumber(text.substr(nZ + 3)));
}

using Message = std::unique_ptr<std::remove_pointer_t<lo_message>, decltype(&lo_message_free)>;

// Where the messages go: every address the bridge takes, and one it does not.
const char* const kAddresses[] = {
    "/veltrane/tracker", "/tuio/2Dcur", "/tuio/2Dobj", "/tuio/2Dblb", "/tuio/25Dcur", "/tuio/25Dobj",
    "/tuio/25Dblb", "/tuio/3Dcur", "/tuio/3Dobj", "/tuio/3Dblb", "/pad/xy", "/sensor", "/other",
};
constexpr lo_timetag kImmediate{0, 1};  // LO_TT_IMMEDIATE, which clang warns of in C++

// The --map lines every run starts with.
const char* const kMaps[] = {"/pad/xy=0,arg1,arg2", "/pad/xy=1,arg2,arg1,0,arg3", "/sensor=2,0.5,-1,arg1"};

// One argument of any type; numbers mostly small, so that sessions collide.
void AddArgument(lo_message m, Bytes& bytes)
{
    switch (bytes.Byte() % 9) {
    case 0: lo_message_add_int32(m, bytes.SessionId()); break;
    case 1: lo_message_add_int64(m, static_cast<int64_t>(bytes.Word()) << (bytes.Byte() % 40)); break;
    case 2: lo_message_add_float(m, bytes.Float()); break;
    case 3: lo_message_add_float(m, static_cast<float>(bytes.Byte() % 8)); break;
    case 4: lo_message_add_double(m, static_cast<double>(bytes.Float()) * 1e10); break;
    case 5: lo_message_add_string(m, (bytes.Byte() & 1) != 0 ? "source-a" : "source-b"); break;
    case 6: lo_message_add_true(m); break;
    case 7: lo_message_add_false(m); break;
    default: lo_message_add_int32(m, -1); break;
    }
}

// A message of any shape; for TUIO mostly its commands with plausible arguments.
Message AnyMessage(Bytes& bytes, const char** ppszAddress)
{
    *ppszAddress = kAddresses[bytes.Byte() % std::size(kAddresses)];
    Message message(lo_message_new(), &lo_message_free);
    lo_message m = message.get();
    if (std::strncmp(*ppszAddress, "/tuio/", 6) == 0 && bytes.Byte() % 8 != 0) {
        static const char* const kCommands[] = {"alive", "set", "fseq", "source"};
        const char* pszCommand = kCommands[bytes.Byte() % 4];
        lo_message_add_string(m, pszCommand);
        if (std::strcmp(pszCommand, "alive") == 0) {
            const int nCount = bytes.Byte() % 10;
            for (int i = 0; i < nCount; ++i)
                lo_message_add_int32(m, bytes.SessionId());
            return message;
        }
        if (std::strcmp(pszCommand, "fseq") == 0) {
            lo_message_add_int32(m, static_cast<int32_t>(bytes.Byte() % 16) - 1);
            return message;
        }
        if (std::strcmp(pszCommand, "source") == 0) {
            lo_message_add_string(m, (bytes.Byte() & 1) != 0 ? "table@a" : "floor@b");
            return message;
        }
        lo_message_add_int32(m, bytes.SessionId());
        const int nCount = 4 + bytes.Byte() % 18;
        for (int i = 0; i < nCount; ++i) {
            if ((bytes.Byte() & 3) != 0)
                lo_message_add_float(m, bytes.Float());
            else
                AddArgument(m, bytes);
        }
        return message;
    }
    const int nCount = bytes.Byte() % 7;
    for (int i = 0; i < nCount; ++i)
        AddArgument(m, bytes);
    return message;
}

std::vector<char> Serialised(void* pData, size_t nSize)
{
    std::vector<char> packet(static_cast<char*>(pData), static_cast<char*>(pData) + nSize);
    std::free(pData);
    return packet;
}

// A message on its own, or a bundle of them (sometimes a bundle in it).
std::vector<char> AnyPacket(Bytes& bytes)
{
    const uint8_t nShape = bytes.Byte();
    const char* pszAddress = nullptr;
    size_t nSize = 0;
    if (nShape % 3 == 0) {
        Message message = AnyMessage(bytes, &pszAddress);
        return Serialised(lo_message_serialise(message.get(), pszAddress, nullptr, &nSize), nSize);
    }
    lo_bundle bundle = lo_bundle_new(kImmediate);
    const int nCount = 1 + bytes.Byte() % 8;
    for (int i = 0; i < nCount; ++i) {
        if (nShape % 3 == 2 && i == 1) {
            lo_bundle inner = lo_bundle_new(kImmediate);
            Message message = AnyMessage(bytes, &pszAddress);
            lo_bundle_add_message(inner, pszAddress, message.release());
            lo_bundle_add_bundle(bundle, inner);
            continue;
        }
        Message message = AnyMessage(bytes, &pszAddress);
        lo_bundle_add_message(bundle, pszAddress, message.release());  // the bundle frees it
    }
    std::vector<char> packet = Serialised(lo_bundle_serialise(bundle, nullptr, &nSize), nSize);
    lo_bundle_free_recursive(bundle);
    return packet;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes bytes(data, size);
    const uint8_t nSetup = bytes.Byte();
    MapperOptions options;
    options.bCenter = (nSetup & 1) != 0;
    options.nLostDevice = (nSetup & 2) != 0 ? bytes.Int() : 0;
    CReportMapper mapper(options);
    CAddressMap addressMap;
    std::string strError;
    for (const char* pszMap : kMaps)
        Check(addressMap.Add(pszMap, strError));
    // A --map line of any bytes: taken or refused, never more.
    if ((nSetup & 4) != 0) {
        std::string strText;
        for (int n = bytes.Byte() % 40; n > 0; --n)
            strText += static_cast<char>(bytes.Byte());
        CAddressMap other;
        if (other.Add(strText, strError))
            Check(other.Has(strText.substr(0, strText.rfind('='))));
    }
    COscRouter router(mapper, addressMap);

    while (!bytes.Empty()) {
        std::vector<char> packet = AnyPacket(bytes);
        // Sometimes broken: a byte changed or the end cut off.
        const uint8_t nDamage = bytes.Byte();
        if (nDamage % 8 == 0 && !packet.empty())
            packet[bytes.Word() % packet.size()] = static_cast<char>(bytes.Byte());
        else if (nDamage % 8 == 1 && !packet.empty())
            packet.resize(bytes.Word() % packet.size());
        const int64_t nMalformed = router.MalformedCount();
        std::vector<TrackerReport> out;
        router.Dispatch(packet.data(), packet.size(), out);
        if (router.MalformedCount() != nMalformed)
            Check(out.empty());  // nothing of a broken packet applies
        for (const TrackerReport& report : out)
            CheckReport(report);

        // No session waits while a tracker is free; senders stay bounded.
        size_t nHeld = 0;
        for (int t = 0; t < CReportMapper::kTrackerCount; ++t)
            nHeld += mapper.SessionOf(t) ? 1 : 0;
        Check(nHeld == std::min<size_t>(mapper.SessionCount(), CReportMapper::kTrackerCount));
        Check(mapper.SourceCount() <= CReportMapper::kMaxSources);
    }
    return 0;
}
