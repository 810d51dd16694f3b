/*
 * Decodes a packet into a flat list of messages and bundle marks, then walks that list to produce
 * reports. Because the whole packet is decoded first, one that turns out malformed near its end
 * has not yet reached the mapper. Route passes plain messages on at once and gathers TUIO messages
 * until their bundle's end mark. Messages that could not be used go to NotReported, where the
 * tally decides whether the callback hears of them.
 */
#include "OscRouter.h"

#include <lo/lo.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {
using Message = std::unique_ptr<std::remove_pointer_t<lo_message>, decltype(&lo_message_free)>;

// Going through unsigned char keeps bytes above 0x7f from being sign-extended. The bytes 00 00 01
// 04 give 260.
uint32_t BigEndianWord(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

const char* LibloReason(int nResult)
{
    switch (nResult) {
    case LO_ESIZE: return "a message's size does not fit its content";
    case LO_EINVALIDPATH: return "no valid address";
    case LO_ENOTYPE: return "no type tags";
    case LO_EINVALIDTYPE: return "invalid type tags";
    case LO_EBADTYPE: return "an unknown type tag";
    case LO_EINVALIDARG: return "an argument cut short or invalid";
    case LO_ETERM: return "a string without its end";
    case LO_EPAD: return "wrong padding";
    default: return "not an OSC message";
    }
}

// Keeps what --verbose names short, whatever a sender puts in an address.
constexpr size_t kMaxNamed = 128;
}

std::string CMessageTally::Named(std::string_view text)
{
    std::string strNamed(text.substr(0, kMaxNamed));
    for (char& c : strNamed) {
        if (c < ' ' || c > '~')
            c = '?';
    }
    return strNamed;
}

// The key is made of the shortened names, so texts that differ only after kMaxNamed bytes share
// one entry. The kind is not part of the key; an entry keeps the kind it was first noted with.
bool CMessageTally::Note(Kind kind, std::string_view address, std::string_view types)
{
    std::pair<std::string, std::string> key(Named(address), Named(types));
    if (const auto it = m_pairs.find(key); it != m_pairs.end()) {
        ++it->second.nSince;
        return false;
    }
    // Checked after the lookup, so known pairs go on being counted when the table is full. This
    // bounds its memory however many addresses arrive.
    if (m_pairs.size() >= kMaxPairs) {
        ++m_nOthersSince;
        return false;
    }
    m_pairs.emplace(std::move(key), Count{kind, 0});
    return true;
}

void CMessageTally::TakeRepeats(const std::function<void(Kind, const std::string&, const std::string&, int64_t)>& f)
{
    for (auto& [key, count] : m_pairs) {
        if (count.nSince > 0)
            f(count.kind, key.first, key.second, count.nSince);
        // Only the count is reset. The entry stays, so Note does not announce the pair as new
        // again.
        count.nSince = 0;
    }
    if (m_nOthersSince > 0)
        f(Kind::UnknownAddress, "...", "...", m_nOthersSince);
    m_nOthersSince = 0;
}

// A packet's messages in order, with where each bundle starts and ends.
struct COscRouter::Decoded {
    struct Element {
        enum class Mark { Message, BundleStart, BundleEnd } mark = Mark::Message;
        Message message{nullptr, &lo_message_free};
        // Points into the packet's bytes, not to a copy, so the packet must outlive this
        // structure.
        const char* pszAddress = nullptr;
    };
    std::vector<Element> elements;
};

// Calls itself for each element of a bundle, appending to the same list. After a failure the list
// may hold a part of the packet, so the caller must discard it, as Dispatch does.
bool COscRouter::Decode(const char* pData, size_t nSize, int nDepth, Decoded& decoded, std::string& strReason)
{
    static const char kBundle[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
    if (nSize >= sizeof kBundle && std::memcmp(pData, kBundle, sizeof kBundle) == 0) {
        // The outermost bundle has depth 0, so eight bundles may be nested and a ninth is refused.
        // This also bounds the recursion.
        if (nDepth >= kMaxDepth) {
            strReason = "bundles nested too deep";
            return false;
        }
        // Eight bytes of "#bundle" with its zero, then eight of time tag. Exactly 16 bytes is an
        // empty bundle, which passes.
        if (nSize < 16) {
            strReason = "a bundle cut inside its time tag";
            return false;
        }
        // A bundle's time tag never delays it: the bridge adds no latency.
        decoded.elements.push_back({Decoded::Element::Mark::BundleStart});
        for (size_t nAt = 16; nAt < nSize;) {
            if (nSize - nAt < 4) {
                strReason = "a bundle element's size cut short";
                return false;
            }
            const uint32_t nElement = BigEndianWord(pData + nAt);
            nAt += 4;
            // Compared with what is left, since adding an untested size to nAt could overflow. In
            // a 40-byte bundle the first element starts at 20 and may hold at most 20 bytes.
            if (nElement == 0 || nElement > nSize - nAt) {
                strReason = "a bundle element longer than the bundle";
                return false;
            }
            if (!Decode(pData + nAt, nElement, nDepth + 1, decoded, strReason))
                return false;
            nAt += nElement;
        }
        decoded.elements.push_back({Decoded::Element::Mark::BundleEnd});
        return true;
    }
    if (nSize == 0 || pData[0] != '/') {
        strReason = "not an OSC message or bundle";
        return false;
    }
    int nResult = 0;
    Message message(lo_message_deserialise(const_cast<char*>(pData), nSize, &nResult), &lo_message_free);
    if (!message) {
        strReason = LibloReason(nResult);
        return false;
    }
    // The address is valid and ends inside the packet: liblo checked it.
    decoded.elements.push_back({Decoded::Element::Mark::Message, std::move(message), pData});
    return true;
}

void COscRouter::Dispatch(const char* pData, size_t nSize, std::vector<TrackerReport>& out)
{
    Decoded decoded;
    std::string strReason;
    if (!Decode(pData, nSize, 0, decoded, strReason)) {
        ++m_nMalformed;
        // Each reason is told once. The reasons are a fixed set of texts, so the list of those
        // already told stays short.
        if (onFirstMalformed &&
            std::find(m_namedMalformed.begin(), m_namedMalformed.end(), strReason) == m_namedMalformed.end()) {
            m_namedMalformed.push_back(strReason);
            onFirstMalformed(strReason);
        }
        return;
    }
    Route(decoded, out);
}

void COscRouter::Route(Decoded& decoded, std::vector<TrackerReport>& out)
{
    // The TUIO messages of the bundle being read, per profile in the order
    // the profiles first came; a bundle inside it has frames of its own.
    struct Frame {
        TuioProfile profile;
        std::vector<const Decoded::Element*> elements;
    };
    // A stack with one entry per open bundle, innermost last. The first entry is for messages
    // outside a bundle, and Decode writes the marks in pairs, so open.back() exists throughout.
    std::vector<std::vector<Frame>> open(1);
    const auto applyFrames = [&](std::vector<Frame>& frames) {
        for (Frame& frame : frames) {
            std::vector<OscArgs> messages;
            for (const Decoded::Element* pElement : frame.elements) {
                lo_message m = pElement->message.get();
                messages.push_back({lo_message_get_types(m), lo_message_get_argv(m), lo_message_get_argc(m)});
            }
            std::vector<size_t> unreadable;
            if (m_mapper.Tuio(frame.profile, messages, out, unreadable) == CReportMapper::Frame::Late)
                ++m_nLateFrames;
            // messages was filled in the order of frame.elements, so one index serves both.
            for (size_t i : unreadable)
                NotReported(CMessageTally::Kind::Unreadable, frame.elements[i]->pszAddress, messages[i].pszTypes);
        }
        frames.clear();
    };
    for (const Decoded::Element& element : decoded.elements) {
        if (element.mark == Decoded::Element::Mark::BundleStart) {
            open.emplace_back();
            continue;
        }
        if (element.mark == Decoded::Element::Mark::BundleEnd) {
            applyFrames(open.back());
            open.pop_back();
            continue;
        }
        ++m_nMessages;
        lo_message m = element.message.get();
        const OscArgs args{lo_message_get_types(m), lo_message_get_argv(m), lo_message_get_argc(m)};
        const std::string_view address = element.pszAddress;
        if (const auto profile = TuioProfileOf(address)) {
            std::vector<Frame>& frames = open.back();
            auto it = std::find_if(frames.begin(), frames.end(), [&](const Frame& f) { return f.profile == *profile; });
            if (it == frames.end())
                it = frames.insert(frames.end(), Frame{*profile, {}});
            // The pointer stays valid because the list of elements does not change while Route
            // runs.
            it->elements.push_back(&element);
            continue;
        }
        bool bRead = true;
        if (address == "/veltrane/tracker")
            bRead = m_mapper.Tracker(args, out);
        else if (m_map.Has(address))
            bRead = m_map.Apply(address, args, m_mapper, out);
        else {
            ++m_nIgnored;
            NotReported(CMessageTally::Kind::UnknownAddress, address, args.pszTypes);
            continue;
        }
        if (!bRead)
            NotReported(CMessageTally::Kind::Unreadable, address, args.pszTypes);
    }
    applyFrames(open.back());  // a message on its own is a frame of its own
}

void COscRouter::NotReported(CMessageTally::Kind kind, std::string_view address, const char* pszTypes)
{
    if (kind == CMessageTally::Kind::Unreadable)
        ++m_nUnreadable;
    // Note comes first in the condition because it also does the counting, which must happen even
    // with no callback set.
    if (m_tally.Note(kind, address, pszTypes) && onFirstPair)
        onFirstPair(kind, CMessageTally::Named(address), CMessageTally::Named(pszTypes));
}
