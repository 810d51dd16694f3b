// Arbitrary sequences of OSC messages through the bridge's mapping: tracker
// messages with any numbers, TUIO "alive" and "set" with colliding and far
// session ids, and TUIO messages of any types. Every report must be one the
// client reads as meant, and the tracker table must stay sound: a tracker
// is held only by a live session, and none waits while a tracker is free. Any broken promise
// aborts.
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

// A TUIO message of any shape: a command word, then arguments of any types.
Message AnyTuioMessage(Bytes& bytes)
{
    static const char* const kCommands[] = {"alive", "set", "fseq", "source", "other"};
    Message message(lo_message_new(), &lo_message_free);
    const uint8_t nHead = bytes.Byte();
    if (nHead % 8 != 0)
        lo_message_add_string(message.get(), kCommands[nHead % 5]);
    const int nArgs = bytes.Byte() % 14;
    for (int i = 0; i < nArgs; ++i) {
        switch (bytes.Byte() % 5) {
        case 0: lo_message_add_int32(message.get(), bytes.SessionId()); break;
        case 1: lo_message_add_float(message.get(), bytes.Float()); break;
        case 2: lo_message_add_double(message.get(), static_cast<double>(bytes.Float())); break;
        case 3: lo_message_add_string(message.get(), "x"); break;
        default: lo_message_add_true(message.get()); break;
        }
    }
    return message;
}

Message Alive(Bytes& bytes)
{
    Message message(lo_message_new(), &lo_message_free);
    lo_message_add_string(message.get(), "alive");
    const int nCount = bytes.Byte() % 16;
    for (int i = 0; i < nCount; ++i) {
        lo_message_add_int32(message.get(), bytes.SessionId());
    }
    return message;
}

Message Set(Bytes& bytes, TuioProfile profile)
{
    Message message(lo_message_new(), &lo_message_free);
    lo_message_add_string(message.get(), "set");
    lo_message_add_int32(message.get(), bytes.SessionId());
    if (profile == TuioProfile::Object2D)
        lo_message_add_int32(message.get(), bytes.Int());
    const int nFloats = profile == TuioProfile::Object2D ? 8 : 5;
    for (int i = 0; i < nFloats; ++i)
        lo_message_add_float(message.get(), bytes.Float());
    return message;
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
    std::set<int32_t> lastAlive[2];  // per profile

    while (!bytes.Empty()) {
        std::vector<TrackerReport> out;
        const uint8_t nOp = bytes.Byte();
        const auto profile = (nOp & 0x80) != 0 ? TuioProfile::Object2D : TuioProfile::Cursor2D;
        const size_t nProfile = profile == TuioProfile::Object2D ? 1 : 0;
        Message message(nullptr, &lo_message_free);
        switch (nOp % 4) {
        case 0: {
            const int32_t nTracker = static_cast<int8_t>(bytes.Byte());
            const float x = bytes.Float(), y = bytes.Float(), z = bytes.Float();
            const int32_t nDevice = bytes.Int();
            if (mapper.Tracker(nTracker, x, y, z, nDevice, out))
                Check(out.size() == 1 && out[0].nTracker == nTracker);
            else
                Check(out.empty());
            break;
        }
        case 1: message = Alive(bytes); break;
        case 2: message = Set(bytes, profile); break;
        default: message = AnyTuioMessage(bytes); break;
        }
        if (message) {
            const char* pszTypes = lo_message_get_types(message.get());
            lo_arg** argv = lo_message_get_argv(message.get());
            const int argc = lo_message_get_argc(message.get());
            const bool bUnderstood = mapper.Tuio(profile, pszTypes, argv, argc, out);
            if (nOp % 4 == 1)
                Check(bUnderstood);  // a well-formed "alive" is always taken
            if (!bUnderstood)
                Check(out.empty());
            else if (std::strcmp(ArgString(argv[0]), "alive") == 0) {
                lastAlive[nProfile].clear();
                for (int i = 1; i < argc; ++i)
                    lastAlive[nProfile].insert(ArgInt(argv[i]));
            }
        }
        for (const TrackerReport& report : out)
            CheckReport(report);

        // No session waits while a tracker is free; a tracker is held only by a live session.
        size_t nHeld = 0;
        for (int t = 0; t < CReportMapper::kTrackerCount; ++t) {
            if (const auto id = mapper.SessionOf(t)) {
                ++nHeld;
                Check(lastAlive[0].count(*id) != 0 || lastAlive[1].count(*id) != 0);
            }
        }
        Check(nHeld == std::min<size_t>(mapper.SessionCount(), CReportMapper::kTrackerCount));
        Check(mapper.SessionCount() <= lastAlive[0].size() + lastAlive[1].size());
    }
    return 0;
}
