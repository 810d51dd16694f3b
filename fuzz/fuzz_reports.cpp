// Arbitrary bytes through the report parser and the report interpreter.
//
// The first two bytes choose how the rest is cut into chunks. Each input runs
// twice: once plainly, compared report by report with a byte-at-a-time model
// of the transition table, and once with re-entry, where message boxes and
// deliveries feed the next chunks from inside, as a nested event loop does,
// and a report whose first key is "!" resets the parser as a close would.
// Then once more through a receiver that takes the usual report without a
// pair list: it must end with the effects of the pair list.
// Any broken promise to a receiver aborts.
#include "ApplyReport.h"
#include "MatrixPanelBase.h"
#include "MediaAppState.h"
#include "MessageBox.h"
#include "ReportParser.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace {
using Report = std::vector<std::pair<std::string, std::string>>;

void Check(bool b)
{
    if (!b)
        std::abort();
}

bool IsBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// What every receiver may rely on: at most 64 pairs, texts present, trimmed
// and at most 255 characters.
Report Snapshot(const CReportPair* pPair)
{
    Report report;
    for (; pPair != nullptr; pPair = pPair->m_pNext) {
        Check(pPair->m_pszKey != nullptr && pPair->m_pszValue != nullptr);
        for (const char* psz : {pPair->m_pszKey, pPair->m_pszValue}) {
            const size_t n = std::strlen(psz);
            Check(n <= 255);
            Check(n == 0 || (!IsBlank(psz[0]) && !IsBlank(psz[n - 1])));
        }
        report.emplace_back(pPair->m_pszKey, pPair->m_pszValue);
        Check(report.size() <= 64);
    }
    return report;
}

// The transition table applied byte by byte, with plain strings.
class Model {
public:
    std::vector<Report> reports;

    void Parse(const char* psz)
    {
        static const int next[5][6] = {
            {1, 0, 0, 0, 0, 0}, {2, 0, 3, 1, 1, 2}, {2, 0, 3, 1, 2, 2}, {4, 0, 4, 1, 4, 4}, {4, 0, 4, 1, 4, 4},
        };
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(psz); *p; ++p) {
            const unsigned c = *p;
            const int cls = c == '[' ? 0 : c == ']' ? 1 : c == '=' ? 2 : c == ',' ? 3 : (c <= 0x20 || c == 0x7F) ? 4 : 5;
            const int old = m_state;
            m_state = next[old][cls];
            if (m_state == 0 && old != 0) {
                Flush();
                reports.push_back(m_pairs);
                m_pairs.clear();
            } else if (m_state == 2) {
                if (old != 2)
                    Flush();
                if (m_key.size() < 255)
                    m_key += static_cast<char>(c);
            } else if (m_state == 4) {
                if (old != 4)
                    m_value.clear();
                if (m_value.size() < 255)
                    m_value += static_cast<char>(c);
            }
        }
    }

private:
    static std::string Trimmed(const std::string& str)
    {
        size_t b = 0;
        size_t e = str.size();
        while (b < e && IsBlank(str[b]))
            ++b;
        while (e > b && IsBlank(str[e - 1]))
            --e;
        return str.substr(b, e - b);
    }
    void Flush()
    {
        if ((!m_key.empty() || !m_value.empty()) && m_pairs.size() < 64)
            m_pairs.emplace_back(Trimmed(m_key), Trimmed(m_value));
        m_key.clear();
        m_value.clear();
    }

    int m_state = 0;
    std::string m_key;
    std::string m_value;
    Report m_pairs;
};

class CheckingPanel : public CMatrixPanelBase {
public:
    void RouteTrackerUpdate(int nServer, int nDevice, int32_t lDevice, Vector3 v) override
    {
        Check(nServer == 1 && nDevice >= 1 && nDevice <= kTrackerCount);
        routed.push_back({static_cast<double>(nDevice), static_cast<double>(lDevice), v.x, v.y, v.z});
    }
    void SetServerName(int, const char*) override {}
    std::vector<std::vector<double>> routed;
};

class FuzzParser : public CReportParser {
public:
    std::vector<Report> reports;
    std::deque<std::string>* pPending = nullptr;  // chunks that nested loops may feed
    int nDepth = 0;

    // Feeds the next pending chunk from inside a delivery or a box.
    void FeedNested()
    {
        if (pPending == nullptr || pPending->empty() || nDepth >= 3)
            return;
        const std::string strChunk = std::move(pPending->front());
        pPending->pop_front();
        ++nDepth;
        ParseText(strChunk.c_str());
        --nDepth;
    }

protected:
    void OnReportParsed(CReportPair* pPairs) override
    {
        const Report before = Snapshot(pPairs);
        reports.push_back(before);
        if (reports.size() % 3 == 0)
            FeedNested();
        ApplyReport(pPairs);
        Check(Snapshot(pPairs) == before);
        if (pPending != nullptr && !before.empty() && before.front().first == "!") {
            ClearPairs();
            ResetParser();
        }
    }
};

// Applies every report, the usual ones without a pair list when bWithoutPairs.
class ApplyingParser : public CReportParser {
public:
    explicit ApplyingParser(bool bWithoutPairs) { SetTrackerReports(bWithoutPairs); }

protected:
    void OnReportParsed(CReportPair* pPairs) override { ApplyReport(pPairs); }
    void OnTrackerReportParsed(const CTrackerReport& report) override { ApplyTrackerReport(report); }
};

// The tracker table, the counters, the routed updates and the boxes that the
// chunks leave behind, fed in place.
std::vector<double> Effects(const std::deque<std::string>& chunks, bool bWithoutPairs)
{
    CMediaAppState state;
    CheckingPanel panel;
    state.m_pMatrixView = &panel;
    std::vector<double> effects;
    SetMessageBoxHandler([&effects](const std::string& str) { effects.push_back(static_cast<double>(str.size())); });
    ApplyingParser parser(bWithoutPairs);
    std::vector<char> buffer;
    for (const std::string& strChunk : chunks) {
        buffer.assign(strChunk.begin(), strChunk.end());
        buffer.push_back('\0');
        parser.ParseTextInPlace(buffer.data());
        std::fill(buffer.begin(), buffer.end(), '#');
    }
    SetMessageBoxHandler(nullptr);
    for (const TrackerState& t : state.m_aTrackers)
        effects.insert(effects.end(), {static_cast<double>(t.m_lDeviceValue), t.m_vPosition.x, t.m_vPosition.y,
                                       t.m_vPosition.z});
    const CReportCounters& c = state.m_counters;
    effects.insert(effects.end(), {static_cast<double>(c.m_nReports), static_cast<double>(c.m_nBadPairs),
                                   static_cast<double>(c.m_nDroppedReports)});
    for (const uint64_t n : c.m_anUpdates)
        effects.push_back(static_cast<double>(n));
    for (const std::vector<double>& r : panel.routed)
        effects.insert(effects.end(), r.begin(), r.end());
    return effects;
}

// Bit for bit, so that NaN and the sign of zero count too.
bool SameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

std::deque<std::string> Cut(const uint8_t* data, size_t size)
{
    std::deque<std::string> chunks;
    if (size < 2)
        return chunks;
    const unsigned a = data[0];
    const unsigned b = data[1];
    size_t i = 2;
    for (unsigned k = 1; i < size; ++k) {
        const size_t n = 1 + (a * k + b) % 61;
        chunks.emplace_back(reinterpret_cast<const char*>(data + i), std::min(n, size - i));
        i += n;
    }
    return chunks;
}

// Feeds every chunk to a fresh parser through feed and to the model, then
// checks that both found the same reports.
template <class Feed>
void CheckAgainstModel(const std::deque<std::string>& chunks, Feed feed)
{
    CMediaAppState state;
    CheckingPanel panel;
    state.m_pMatrixView = &panel;
    SetMessageBoxHandler([](const std::string&) {});
    FuzzParser parser;
    Model model;
    for (const std::string& strChunk : chunks) {
        feed(parser, strChunk);
        model.Parse(strChunk.c_str());
    }
    Check(parser.reports == model.reports);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::deque<std::string> chunks = Cut(data, size);

    // plain: the same reports as the model
    CheckAgainstModel(chunks, [](FuzzParser& parser, const std::string& strChunk) {
        parser.ParseText(strChunk.c_str());
    });

    // in place, in one buffer scribbled over after every chunk as the socket
    // reuses its receive buffer: still the model's reports
    std::vector<char> buffer;
    CheckAgainstModel(chunks, [&buffer](FuzzParser& parser, const std::string& strChunk) {
        buffer.assign(strChunk.begin(), strChunk.end());
        buffer.push_back('\0');
        parser.ParseTextInPlace(buffer.data());
        std::fill(buffer.begin(), buffer.end(), '#');
    });

    {   // re-entered from boxes and deliveries
        CMediaAppState state;
        CheckingPanel panel;
        state.m_pMatrixView = &panel;
        FuzzParser parser;
        std::deque<std::string> pending = chunks;
        parser.pPending = &pending;
        SetMessageBoxHandler([&parser](const std::string&) { parser.FeedNested(); });
        while (!pending.empty()) {
            const std::string strChunk = std::move(pending.front());
            pending.pop_front();
            parser.ParseText(strChunk.c_str());
        }
        SetMessageBoxHandler(nullptr);
    }

    // the usual report without a pair list: the same effects
    Check(SameBits(Effects(chunks, true), Effects(chunks, false)));
    return 0;
}
