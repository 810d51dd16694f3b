// Throughput of the report stream: parsing alone and parsing with
// interpretation, beside two references measured in the same run, a scan that
// only looks up each byte's class and next state (the limit of any parser
// that reads byte by byte) and a literal implementation (a heap node and two
// heap texts per pair, a list walk per append, the C library's atol/atof).
//
// A pair measures the per-axis mapping: parsing, interpretation and the real
// routing through six rows (one per tracker) to a player that only adds up
// what it is given, once with Offset and Scale and once with X and Y mapped.
//
// The stream is one million generated reports of six trackers moving about,
// fed in 4096-byte chunks as the socket reads them, so reports are cut
// anywhere. A summary of medians and ratios follows Google Benchmark's table.
#include "ApplyReport.h"
#include "MatrixPanelBase.h"
#include "MediaAppState.h"
#include "ReportParser.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <strings.h>
#include <vector>

namespace {
// The parsing benchmarks compare their report counts with iterations times this number, and the
// summary divides by it to get the time per report.
constexpr int kReports = 1000000;
constexpr size_t kChunkSize = 4096;

// The text holds no zero byte, so a loop that stops at the terminator of a chunk's c_str() still
// reads the whole chunk. After the chunks are cut, text serves only for its size.
struct Stream {
    std::string text;                  // the stream as the server sends it
    std::vector<std::string> chunks;   // the same bytes, cut every kChunkSize
};

// Six trackers on random walks, reported in turn; now and then one reports its
// V and A keys as well, or changes its device value.
Stream MakeStream()
{
    Stream s;
    // The fixed seed repeats the same draws on each run, so runs built with the same standard
    // library measure the same bytes.
    std::mt19937_64 rng(5010);
    std::normal_distribution<double> step(0.0, 3.0);
    double pos[6][3] = {};
    int device[6] = {1, 1, 1, 1, 1, 1};
    // The longest report has three coordinates such as -2000.000 plus V and A, about 58 characters
    // with its line end. It fits, so n stays below the buffer size and the subtractions below
    // cannot wrap.
    char buf[160];
    s.text.reserve(static_cast<size_t>(kReports) * 48);
    for (int i = 0; i < kReports; ++i) {
        const int r = static_cast<int>(rng() % 6);
        // The walk goes on from the clamped value, which also bounds the width of the printed
        // number.
        for (double& c : pos[r])
            c = std::clamp(c + step(rng), -2000.0, 2000.0);
        // About one report in 50 draws a device from 1 to 4. The draw can repeat the current
        // value, and it is never 0, which the literal interpreter treats specially.
        if (rng() % 50 == 0)
            device[r] = 1 + static_cast<int>(rng() % 4);
        // R comes first because the literal interpreter loads the tracker's stored device and
        // position when it meets R, overwriting what earlier keys had set.
        int n = std::snprintf(buf, sizeof buf, "[R=%d,D=%d,X=%.3f,Y=%.3f,Z=%.3f", r, device[r], pos[r][0], pos[r][1],
                              pos[r][2]);
        if (rng() % 8 == 0)
            n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ",V=%d,A=%d",
                               static_cast<int>(rng() % 100), static_cast<int>(rng() % 360));
        std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "]\r\n");
        s.text += buf;
    }
    // substr stops at the end of the text, so the last chunk may be shorter than the others.
    for (size_t i = 0; i < s.text.size(); i += kChunkSize)
        s.chunks.push_back(s.text.substr(i, kChunkSize));
    return s;
}

// Built on the first call and shared by all benchmarks, so they read identical input.
const Stream& TheStream()
{
    static const Stream s = MakeStream();
    return s;
}

void SetRates(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * kReports);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(TheStream().text.size()));
}

// ---- table-only scan --------------------------------------------------------

constexpr unsigned char ClassOf(unsigned c)
{
    // The result is the column in kNext: 0 to 3 for the four delimiters, 4 for blanks and control
    // characters, 5 for the rest, bytes from 0x80 up included.
    return c == '[' ? 0 : c == ']' ? 1 : c == '=' ? 2 : c == ',' ? 3 : (c <= 0x20 || c == 0x7F) ? 4 : 5;
}

struct ClassTable {
    unsigned char cls[256];
    // Being constexpr, the constructor lets the table be filled at compile time, so no benchmark
    // pays for it.
    constexpr ClassTable() : cls()
    {
        for (unsigned c = 0; c < 256; ++c)
            cls[c] = ClassOf(c);
    }
};
constexpr ClassTable kClasses;

// Indexed by state, then by class. State 0 is outside a report, 1 before a key, 2 in a key, 3 just
// after '=', 4 in a value. "[R=1]" goes 0, 1, 2, 3, 4 and back to 0. In states 3 and 4 a further
// '=' or '[' counts as value text; ']' ends the report from any state.
constexpr unsigned char kNext[5][6] = {
    {1, 0, 0, 0, 0, 0}, {2, 0, 3, 1, 1, 2}, {2, 0, 3, 1, 2, 2}, {4, 0, 4, 1, 4, 4}, {4, 0, 4, 1, 4, 4},
};

void TableScan(benchmark::State& state)
{
    const Stream& s = TheStream();
    for (auto _ : state) {
        // Set once per pass and not per chunk, because a report may continue in the next chunk.
        unsigned nState = 0;
        for (const std::string& chunk : s.chunks) {
            for (const unsigned char* p = reinterpret_cast<const unsigned char*>(chunk.c_str()); *p; ++p)
                nState = kNext[nState][kClasses.cls[*p]];
        }
        // Without a use of the final state the compiler could drop the whole scan.
        benchmark::DoNotOptimize(nState);
    }
    SetRates(state);
}

// ---- the program's parser and interpreter -----------------------------------

class CountingParser : public CReportParser {
public:
    long nReports = 0;
    long nFirstKeys = 0;

protected:
    void OnReportParsed(CReportPair* pPairs) override
    {
        ++nReports;
        // Reading a byte of the first key makes the result depend on the parsed text; the null
        // check covers a report without pairs.
        if (pPairs != nullptr)
            nFirstKeys += pPairs->m_pszKey[0];
    }
};

class InterpretingParser : public CReportParser {
public:
    long nReports = 0;

protected:
    void OnReportParsed(CReportPair* pPairs) override
    {
        ++nReports;
        ApplyReport(pPairs);
    }
};

class CountingPanel : public CMatrixPanelBase {
public:
    void RouteTrackerUpdate(int, int nDevice, int32_t, Vector3 v) override
    {
        ++nRouted;
        // The sum gives the routed values a use, which ParseInterpret then passes to
        // DoNotOptimize.
        dSum += v.x + nDevice;
    }
    void SetServerName(int, const char*) override {}
    long nRouted = 0;
    double dSum = 0;
};

// Feeds the whole stream to parser once per iteration, in its chunks.
template <class Parser>
void FeedStream(benchmark::State& state, Parser& parser)
{
    // The same parser object serves all iterations. That works because the stream ends with a
    // closed report and its line end, so the next pass starts between reports.
    const Stream& s = TheStream();
    for (auto _ : state) {
        for (const std::string& chunk : s.chunks)
            parser.ParseText(chunk.c_str());
    }
}

void Parse(benchmark::State& state)
{
    CountingParser parser;
    FeedStream(state, parser);
    // A report lost or split at a chunk boundary changes the count. The error keeps the run out of
    // the summary, since ReportRuns skips failed runs.
    if (parser.nReports != state.iterations() * kReports)
        state.SkipWithError("wrong number of reports");
    benchmark::DoNotOptimize(parser.nFirstKeys);
    SetRates(state);
}

// Feeds the stream through the interpreter; nReached counts the updates that
// got to the far end, whose sum dSum keeps the work from being optimised away.
void Interpret(benchmark::State& state, const long& nReached, const double& dSum)
{
    InterpretingParser parser;
    FeedStream(state, parser);
    if (parser.nReports != state.iterations() * kReports || nReached == 0)
        state.SkipWithError("wrong number of reports");
    benchmark::DoNotOptimize(dSum);
    SetRates(state);
}

void ParseInterpret(benchmark::State& state)
{
    CMediaAppState app;
    CountingPanel panel;
    app.m_pMatrixView = &panel;
    Interpret(state, panel.nRouted, panel.dSum);
}

// ---- routing through plain and mapped rows -----------------------------------

class SummingPlayer : public CPlayerWindowBase {
public:
    bool ApplyProperty(MediaProperty, bool, bool, bool, Vector3 v) override
    {
        ++nCalls;
        dSum += v.x + v.y + v.z;
        return true;
    }
    void SetFileList(std::span<const std::string>) override {}
    long nCalls = 0;
    double dSum = 0;
};

class RoutingPanel : public CMatrixPanelBase {
public:
    void SetServerName(int, const char*) override {}
};

// Rate to Balance follow trackers 0 to 5 on X and Y; with pszMap those axes
// are mapped, Z keeps Offset and Scale.
void RouteThroughRows(benchmark::State& state, const char* pszMap)
{
    CMediaAppState app;
    RoutingPanel panel;
    SummingPlayer player;
    app.m_pMatrixView = &panel;
    app.m_pPlayerDlg = &player;
    for (int i = 0; i < kTrackerCount; ++i) {
        CMediaMatrixRow& row = app.m_settings.m_aRows[int(MediaProperty::Rate) + i];
        row.m_nServerIndex = 1;
        row.m_nDeviceIndex = i + 1;
        row.m_bUseX = row.m_bUseY = true;
        row.m_dScale = 0.5;
        row.m_dOffset = 100.0;
        if (pszMap != nullptr)
            row.SetMapText(pszMap);
    }
    Interpret(state, player.nCalls, player.dSum);
}

void RouteUnmapped(benchmark::State& state)
{
    RouteThroughRows(state, nullptr);
}

void RouteMapped(benchmark::State& state)
{
    RouteThroughRows(state, "X:-2000,2000,0,1920,clamp;Y:-2000,2000,1080,0,clamp");
}

// ---- the literal reference --------------------------------------------------

struct LiteralPair {
    LiteralPair(const char* pszKey, const char* pszValue) : m_pszKey(Copy(pszKey)), m_pszValue(Copy(pszValue)) {}
    // Frees the two texts but not the next node; LiteralParser::ClearPairs walks the chain.
    virtual ~LiteralPair()
    {
        delete[] m_pszKey;
        delete[] m_pszValue;
    }
    // Returns a new array owned by the caller, without leading and trailing blanks: " 12 " becomes
    // "12", and a text of blanks only becomes an empty string, not null.
    static char* Copy(const char* psz)
    {
        auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        while (blank(*psz))
            ++psz;
        size_t n = std::strlen(psz);
        while (n > 0 && blank(psz[n - 1]))
            --n;
        char* p = new char[n + 1];
        std::memcpy(p, psz, n);
        p[n] = '\0';
        return p;
    }
    char* m_pszKey;
    char* m_pszValue;
    LiteralPair* m_pNext = nullptr;
};

class LiteralParser {
public:
    // Frees the pairs of a report that was cut off before its ']'.
    virtual ~LiteralParser() { ClearPairs(); }
    // State, lengths and buffers are members, so a report split between two calls goes on where
    // the first call stopped.
    void ParseText(const char* pszText)
    {
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pszText); *p; ++p) {
            const int nOld = m_nParseState;
            const int nNew = kNext[nOld][kClasses.cls[*p]];
            m_nParseState = nNew;
            if (nNew == 0) {
                // Leaving a state other than 0 means ']' closed a report. Staying in 0 skips the
                // CR LF between reports.
                if (nOld != 0) {
                    FlushPair();
                    OnReport(m_pPairs);
                    ClearPairs();
                }
            } else if (nNew == 2) {
                // A pair is stored only when the next key begins or the report ends. In
                // "[R=1,D=2]" the flush at 'R' finds nothing, the one at 'D' stores R=1, and ']'
                // stores D=2.
                if (nOld != 2)
                    FlushPair();
                // Stops at 255 characters to leave room for the terminator; the rest of a longer
                // key is dropped, and values are cut the same way.
                if (m_nKeyLen < 255)
                    m_szKey[m_nKeyLen++] = static_cast<char>(*p);
            } else if (nNew == 4) {
                if (nOld != 4)
                    m_nValueLen = 0;
                if (m_nValueLen < 255)
                    m_szValue[m_nValueLen++] = static_cast<char>(*p);
            }
        }
    }

protected:
    // The list belongs to the parser and is freed right after the call, so an override must copy
    // what it wants to keep. It is null for "[]".
    virtual void OnReport(LiteralPair* pFirst) = 0;

private:
    void FlushPair()
    {
        // Either part alone makes a pair, so a key without a value is kept with an empty value.
        if (m_nKeyLen > 0 || m_nValueLen > 0) {
            m_szKey[m_nKeyLen] = '\0';
            m_szValue[m_nValueLen] = '\0';
            auto* pPair = new LiteralPair(m_szKey, m_szValue);
            if (m_pPairs == nullptr) {
                m_pPairs = pPair;
            } else {
                // There is deliberately no tail pointer: each append walks the list, which is part
                // of the cost this reference measures.
                LiteralPair* pLast = m_pPairs;
                while (pLast->m_pNext)
                    pLast = pLast->m_pNext;
                pLast->m_pNext = pPair;
            }
        }
        m_nKeyLen = 0;
        m_nValueLen = 0;
    }
    void ClearPairs()
    {
        while (m_pPairs) {
            // The link must be read before its node is deleted.
            LiteralPair* pNext = m_pPairs->m_pNext;
            delete m_pPairs;
            m_pPairs = pNext;
        }
        m_nKeyLen = 0;
        m_nValueLen = 0;
    }

    int m_nParseState = 0;
    int m_nKeyLen = 0;
    char m_szKey[256] = {};
    int m_nValueLen = 0;
    char m_szValue[256] = {};
    LiteralPair* m_pPairs = nullptr;
};

class LiteralCountingParser : public LiteralParser {
public:
    long nReports = 0;
    long nFirstKeys = 0;

protected:
    void OnReport(LiteralPair* pFirst) override
    {
        ++nReports;
        if (pFirst != nullptr)
            nFirstKeys += pFirst->m_pszKey[0];
    }
};

// The interpreter as written: a key table searched with a case-insensitive
// compare, the C library's conversions.
class LiteralInterpretingParser : public LiteralParser {
public:
    long nReports = 0;
    long nRouted = 0;
    long nBadPairs = 0;
    double dSum = 0;

protected:
    void OnReport(LiteralPair* pFirst) override
    {
        ++nReports;
        static const char* const kKeys[] = {"R", "D", "V", "A", "X", "Y", "Z"};
        // Stays -1 when the report has no R key, and the range check after the loop then drops the
        // report.
        long lTracker = -1;
        long lDevice = 0;
        double p[3] = {0, 0, 0};
        for (LiteralPair* pPair = pFirst; pPair; pPair = pPair->m_pNext) {
            // A value without a key counts as a bad pair; a pair with both parts empty is ignored.
            if (pPair->m_pszKey[0] == '\0') {
                nBadPairs += pPair->m_pszValue[0] != '\0';
                continue;
            }
            int nKey = -1;
            // The index found here selects the case below, so the order of kKeys and the case
            // numbers must change together.
            for (int k = 0; k < 7 && nKey < 0; ++k)
                if (strcasecmp(pPair->m_pszKey, kKeys[k]) == 0)
                    nKey = k;
            switch (nKey) {
            case 0:
                lTracker = std::atol(pPair->m_pszValue);
                // Starting from the stored state lets keys missing from the report keep their last
                // values: "[R=2,X=5]" keeps tracker 2's device, Y and Z. The range check protects
                // the array accesses.
                if (lTracker >= 0 && lTracker < 6) {
                    lDevice = m_aDevice[lTracker];
                    std::memcpy(p, m_aPosition[lTracker], sizeof p);
                }
                break;
            case 1: lDevice = std::atol(pPair->m_pszValue); break;
            // V and A are converted like the others, but their values are not used.
            case 2: case 3: (void)std::atol(pPair->m_pszValue); break;
            // X, Y and Z are keys 4, 5 and 6, which gives p[0], p[1] and p[2].
            case 4: case 5: case 6: p[nKey - 4] = std::atof(pPair->m_pszValue); break;
            default: ++nBadPairs; break;
            }
        }
        if (lTracker < 0 || lTracker >= 6)
            return;
        const bool bZero = p[0] == 0 && p[1] == 0 && p[2] == 0;
        const double* s = m_aPosition[lTracker];
        // A report that changes nothing is not routed. Device 0 or a position of all zeros is
        // routed even when repeated.
        if (lDevice != 0 && !bZero && lDevice == m_aDevice[lTracker] && p[0] == s[0] && p[1] == s[1] && p[2] == s[2])
            return;
        m_aDevice[lTracker] = lDevice;
        std::memcpy(m_aPosition[lTracker], p, sizeof p);
        ++nRouted;
        dSum += p[0] + static_cast<double>(lTracker + 1);
    }

private:
    long m_aDevice[6] = {};
    double m_aPosition[6][3] = {};
};

void LiteralParse(benchmark::State& state)
{
    LiteralCountingParser parser;
    FeedStream(state, parser);
    if (parser.nReports != state.iterations() * kReports)
        state.SkipWithError("wrong number of reports");
    benchmark::DoNotOptimize(parser.nFirstKeys);
    SetRates(state);
}

void LiteralParseInterpret(benchmark::State& state)
{
    LiteralInterpretingParser parser;
    FeedStream(state, parser);
    // The generator writes only keys found in kKeys, so a single bad pair means that parsing went
    // wrong.
    if (parser.nReports != state.iterations() * kReports || parser.nRouted == 0 || parser.nBadPairs != 0)
        state.SkipWithError("wrong number of reports");
    benchmark::DoNotOptimize(parser.dSum);
    SetRates(state);
}

// ---- summary ----------------------------------------------------------------

// Google Benchmark's console table, then one line per benchmark with the
// median CPU time as ns per report and MB/s, and the two ratios.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            // The adjusted time is per iteration in the run's own unit; for milliseconds the
            // multiplier is 1000, so 250 becomes 0.25 s.
            const double dSeconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const std::string strName = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_median[strName] = dSeconds;
                m_nRepetitions = run.repetitions;
            } else if (run.run_type == Run::RT_Iteration && !m_median.count(strName)) {
                m_single[strName] = dSeconds;
            }
        }
    }

    void PrintSummary() const
    {
        const double dMegabytes = static_cast<double>(TheStream().text.size()) / 1e6;
        std::printf("\n%d reports, %.1f MB, %zu-byte chunks; %s\n", kReports, dMegabytes, kChunkSize,
                    m_median.empty() ? "one repetition" :
                    (std::string("median CPU time of ") + std::to_string(m_nRepetitions) + " repetitions").c_str());
        std::printf("%-28s %12s %10s\n", "", "ns/report", "MB/s");
        const char* const order[][2] = {
            {"TableScan", "table-only scan"}, {"Parse", "parse"}, {"ParseInterpret", "parse + interpret"},
            {"LiteralParse", "literal parse"}, {"LiteralParseInterpret", "literal parse + interpret"},
            {"RouteUnmapped", "route, Offset and Scale"}, {"RouteMapped", "route, X and Y mapped"},
        };
        for (const auto& [pszName, pszLabel] : order) {
            const double d = Seconds(pszName);
            if (d > 0)
                std::printf("%-28s %12.1f %10.1f\n", pszLabel, d * 1e9 / kReports, dMegabytes / d);
        }
        const double dScan = Seconds("TableScan");
        const double dOurs = Seconds("ParseInterpret");
        const double dLiteral = Seconds("LiteralParseInterpret");
        if (dScan > 0 && dOurs > 0)
            std::printf("parse + interpret / table-only scan:          %.2fx (target <= 2.0x: %s)\n", dOurs / dScan,
                        dOurs / dScan <= 2.0 ? "met" : "missed");
        if (dOurs > 0 && dLiteral > 0)
            std::printf("literal parse + interpret / parse + interpret: %.2fx (target >= 3.5x: %s)\n",
                        dLiteral / dOurs, dLiteral / dOurs >= 3.5 ? "met" : "missed");
        const double dUnmapped = Seconds("RouteUnmapped");
        const double dMapped = Seconds("RouteMapped");
        if (dUnmapped > 0 && dMapped > 0)
            std::printf("route, mapped / route, Offset and Scale:      %.2fx (target <= 1.1x: %s)\n",
                        dMapped / dUnmapped, dMapped / dUnmapped <= 1.1 ? "met" : "missed");
    }

private:
    double Seconds(const std::string& strName) const
    {
        if (auto it = m_median.find(strName); it != m_median.end())
            return it->second;
        if (auto it = m_single.find(strName); it != m_single.end())
            return it->second;
        // Zero stands for no result, and callers test for it before they divide.
        return 0;
    }

    std::map<std::string, double> m_median;
    std::map<std::string, double> m_single;
    int64_t m_nRepetitions = 0;
};
}

BENCHMARK(TableScan)->Unit(benchmark::kMillisecond);
BENCHMARK(Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseInterpret)->Unit(benchmark::kMillisecond);
BENCHMARK(LiteralParse)->Unit(benchmark::kMillisecond);
BENCHMARK(LiteralParseInterpret)->Unit(benchmark::kMillisecond);
BENCHMARK(RouteUnmapped)->Unit(benchmark::kMillisecond);
BENCHMARK(RouteMapped)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Five repetitions unless the command line asks otherwise, run in a
    // random order across the benchmarks, so that the pairs whose ratio is
    // quoted share the machine's slow and quick moments.
    std::vector<char*> args(argv, argv + argc);
    std::string strRepetitions = "--benchmark_repetitions=5";
    std::string strInterleaving = "--benchmark_enable_random_interleaving=true";
    bool bHasRepetitions = false, bHasInterleaving = false;
    for (int i = 1; i < argc; ++i) {
        bHasRepetitions |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
        bHasInterleaving |= std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
    }
    if (!bHasRepetitions)
        args.insert(args.begin() + 1, strRepetitions.data());
    if (!bHasInterleaving)
        args.insert(args.begin() + 1, strInterleaving.data());
    int nArgs = static_cast<int>(args.size());
    benchmark::Initialize(&nArgs, args.data());
    if (benchmark::ReportUnrecognizedArguments(nArgs, args.data()))
        return 1;
    TheStream();  // generated before any timing
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
