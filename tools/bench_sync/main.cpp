// bench_sync RUN_DIR: the figures of synchronised playback from the runs
// that scripts/bench-sync.sh made in RUN_DIR, one folder per run:
//   CASE-N/leader.frames, follower1.frames, follower2.frames   frame logs (player/FrameLog.h)
//   CASE-N/leader.log, follower1.log, follower2.log            the clients' event logs
//   CASE-N/cpu                                                 "CPU_SECONDS WALL_SECONDS" of the leader
// Cases "alone" (the leader without followers) and "still" alternate; the
// others run once. Prints the skew table (p50, p99, max per case), the late
// joiners' time to lock, the leader's dropped frames and CPU with and
// without followers, and writes them to $BENCH_OUT/sync.json.
#include "BenchTable.h"
#include "SkewAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// At 25 frames a second one frame lasts 1e9 / 25 = 40,000,000 ns, so DroppedFrames counts a step
// of 80 ms between timestamps as a gap, but not the regular 40 ms.
constexpr int64_t kFrameNs = 40000000;  // the clips' 25 frames a second

// The seconds left out of the figures at the start of each run. atof gives 0 for text that is no
// number, so an unset, unreadable, zero or negative setting ends at the default of 4 s.
double WarmupSeconds()
{
    const char* psz = std::getenv("BENCH_SYNC_WARMUP");
    const double d = psz != nullptr ? std::atof(psz) : 0.0;
    return d > 0 ? d : 4.0;
}

// The samples of one case, pooled over all its runs: the folders still-1 and still-2 fill the same
// object. The lists differ in what one entry stands for. The skew and lateness lists grow by
// frame, lockSeconds by follower, and leaderDropped and leaderCpu by run. dueSkews and systemSkews
// can be shorter than skews, because a frame without those times is left out of them.
struct CaseFigures {
    std::vector<double> skews;   // ns, every pair of clients, by each one's shared clock
    std::vector<double> dueSkews;     // the same by the times the sinks waited for
    std::vector<double> systemSkews;  // the same by the machine's one system clock
    int nOverMs = 0;          // skews over 1 ms...
    int nOverMsWoken = 0;     // ...of which the timelines agreed within 0.5 ms: a thread woke late
    std::vector<double> leaderLate;    // ns the sinks' threads woke late
    std::vector<double> followerLate;
    std::vector<double> clockError;  // ns, |followers' shared clock - system clock|
    std::vector<double> lockSeconds;
    std::vector<double> leaderDropped;
    std::vector<double> leaderCpu;  // CPU seconds per wall second
};

// The highest p99 skew, in milliseconds, at which a case still holds.
struct Target {
    const char* pszCase;
    double dP99Ms;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_sync RUN_DIR\n");
        return 2;
    }
    const fs::path run = argv[1];
    std::map<std::string, CaseFigures> cases;
    std::vector<std::string> order;
    std::error_code error;
    std::vector<fs::path> dirs;
    // Given an error code, the iterator of a folder that cannot be opened equals the end iterator
    // instead of throwing, so the loop then finds no runs.
    for (const auto& entry : fs::directory_iterator(run, error))
        if (entry.is_directory())
            dirs.push_back(entry.path());
    // Directory iteration has no defined order. Sorting fixes the order in which cases are first
    // met, and with it the order of the rows in both tables.
    std::sort(dirs.begin(), dirs.end());
    for (const fs::path& dir : dirs) {
        const std::string strName = dir.filename().string();
        // The case is the name up to the first hyphen: "still-2" gives "still". Without a hyphen
        // find returns npos, and substr then keeps the whole name.
        const std::string strCase = strName.substr(0, strName.find('-'));
        // This test has to come before cases[strCase] below, which creates the entry; after it
        // every case would count as known and order would stay empty.
        if (!cases.count(strCase))
            order.push_back(strCase);
        CaseFigures& figures = cases[strCase];
        std::vector<std::vector<PresentedFrame>> clients;
        for (const char* pszClient : {"leader", "follower1", "follower2"}) {
            std::vector<PresentedFrame> frames = ReadFrameLog((dir / (std::string(pszClient) + ".frames")).string());
            if (!frames.empty())
                clients.push_back(std::move(frames));
        }
        if (clients.empty())
            continue;
        // Measured once every client has shown frames for a while.
        int64_t nFrom = 0;
        // The latest first frame decides, since skews need clients that all play. With first
        // frames at 10 s and 13 s on the shared clock and a warm-up of 4 s, measuring starts at 17
        // s.
        for (const auto& frames : clients)
            nFrom = std::max(nFrom, frames.front().nClock);
        nFrom += int64_t(WarmupSeconds() * 1e9);
        // Every pair is taken once: three clients give 0-1, 0-2 and 1-2. A run with a single
        // client gives no pair and so adds no skews.
        for (size_t i = 0; i < clients.size(); ++i)
            for (size_t j = i + 1; j < clients.size(); ++j) {
                for (const FrameSkew& skew : MatchFrames(clients[i], clients[j], nFrom)) {
                    // The sign only tells which of the two clients was later, and that depends on
                    // their order in the list. Kept signed, large negative skews would sort to the
                    // low end and be missing from p99 and the maximum.
                    figures.skews.push_back(std::fabs(skew.dPresented));
                    if (!std::isnan(skew.dDue))
                        figures.dueSkews.push_back(std::fabs(skew.dDue));
                    if (!std::isnan(skew.dSystem))
                        figures.systemSkews.push_back(std::fabs(skew.dSystem));
                    // A presented skew of 1.4 ms with timelines 0.2 ms apart raises both counters;
                    // with timelines 0.9 ms apart it raises only the first. Where dDue is NaN the
                    // inner comparison is false, so such a frame is never put down to a late wake.
                    if (std::fabs(skew.dPresented) > 1e6) {
                        ++figures.nOverMs;
                        if (std::fabs(skew.dDue) <= 0.5e6)
                            ++figures.nOverMsWoken;
                    }
                }
            }
        for (size_t i = 0; i < clients.size(); ++i) {
            const std::vector<double> late = WakeLateness(clients[i], nFrom);
            std::vector<double>& into = i == 0 ? figures.leaderLate : figures.followerLate;
            into.insert(into.end(), late.begin(), late.end());
            if (i > 0)
                for (double d : ClockError(clients[i], nFrom))
                    figures.clockError.push_back(std::fabs(d));
        }
        figures.leaderDropped.push_back(DroppedFrames(clients[0], nFrom, kFrameNs));
        for (const char* pszFollower : {"follower1.log", "follower2.log"}) {
            // A negative result means that one of the two lines is missing. It adds no sample, so
            // the number of joins printed at the end covers only followers whose log holds both
            // lines.
            const double d = SecondsBetween((dir / pszFollower).string(), "synchronised playback: following the leader at",
                                            "synchronised playback: locked to");
            if (d >= 0)
                figures.lockSeconds.push_back(d);
        }
        std::ifstream cpu(dir / "cpu");
        double dCpu = 0, dWall = 0;
        // Both numbers must parse and the wall time must be positive before the division. A
        // missing file fails the extraction and adds no sample; 3 CPU seconds over 60 wall seconds
        // add 0.05.
        if (cpu >> dCpu >> dWall && dWall > 0)
            figures.leaderCpu.push_back(dCpu / dWall);
    }

    const Target targets[] = {{"still", 1.0}, {"rate", 1.0}, {"switch", 1.0}, {"jitter", 2.0}};
    std::printf("\nsynchronised playback, skew between the presentations of one frame on two clients (ms):\n\n");
    std::printf("| case | frames compared | p50 | p99 | max | target p99 | holds |\n|---|---|---|---|---|---|---|\n");
    std::string strJson = "{\n  \"cases\": [";
    bool bFirst = true;
    for (const std::string& strCase : order) {
        // Each name in order already has its entry in the map, so operator[] adds nothing here.
        const CaseFigures& f = cases[strCase];
        if (f.skews.empty())
            continue;
        // Stays at -1 for a case that is not in the list of targets, which leaves its last two
        // columns blank.
        double dTarget = -1;
        for (const Target& t : targets)
            if (strCase == t.pszCase)
                dTarget = t.dP99Ms;
        // The samples are in nanoseconds, and 1e6 turns them into milliseconds. The check above
        // also keeps max_element below from returning the end iterator, which must not be
        // dereferenced.
        const double dP50 = Percentile(f.skews, 0.5) / 1e6, dP99 = Percentile(f.skews, 0.99) / 1e6;
        const double dMax = *std::max_element(f.skews.begin(), f.skews.end()) / 1e6;
        // to_string(1.0) gives "1.000000", of which three characters, "1.0", are shown. The
        // temporary string lives until the end of the whole printf call, so its c_str stays valid
        // for it.
        std::printf("| %s | %zu | %.3f | %.3f | %.3f | %s | %s |\n", strCase.c_str(), f.skews.size(), dP50, dP99, dMax,
                    dTarget > 0 ? ("<= " + std::to_string(dTarget).substr(0, 3)).c_str() : "",
                    dTarget > 0 ? (dP99 <= dTarget ? "yes" : "no") : "");
        char szCase[512];
        // The comma goes before each object but the first. Cases can be skipped, so the loop
        // cannot tell which object will be the last.
        std::snprintf(szCase, sizeof szCase,
                      "%s\n    {\"case\": \"%s\", \"frames\": %zu, \"p50_ms\": %.4f, \"p99_ms\": %.4f, \"max_ms\": %.4f}",
                      bFirst ? "" : ",", strCase.c_str(), f.skews.size(), dP50, dP99, dMax);
        strJson += szCase;
        bFirst = false;
    }
    strJson += "\n  ]";

    std::printf("\nwhere the skew comes from (ms): the timelines alone (the times the sinks waited for), the one system\n"
                "clock of the clients' machine (no network clock's error), how late the sinks' threads woke, the\n"
                "followers' network clocks against the system clock they follow, and the share of skews over 1 ms\n"
                "whose timelines agreed within 0.5 ms:\n\n");
    std::printf("| case | timelines p50 | timelines p99 | system clock p99 | woke late p50 / p99 / max, leader | followers | clock error p50 / p99 | over 1 ms from late wakes |\n"
                "|---|---|---|---|---|---|---|---|\n");
    strJson += ",\n  \"sources\": [";
    bFirst = true;
    // These lists are filled under separate conditions, so one can be empty while another has
    // samples. Both helpers test for that first, as the maximum of an empty list has no element to
    // read.
    const auto p = [](const std::vector<double>& v, double d) { return v.empty() ? std::nan("") : Percentile(v, d) / 1e6; };
    const auto most = [](const std::vector<double>& v) { return v.empty() ? std::nan("") : *std::max_element(v.begin(), v.end()) / 1e6; };
    for (const std::string& strCase : order) {
        const CaseFigures& f = cases[strCase];
        // A case whose logs lack the times the sinks waited for has no row here, though it can
        // have one in the skew table.
        if (f.dueSkews.empty())
            continue;
        std::printf("| %s | %.3f | %.3f | %.3f | %.3f / %.3f / %.3f | %.3f / %.3f / %.3f | %.3f / %.3f | %d of %d |\n",
                    strCase.c_str(), p(f.dueSkews, 0.5), p(f.dueSkews, 0.99), p(f.systemSkews, 0.99), p(f.leaderLate, 0.5),
                    p(f.leaderLate, 0.99), most(f.leaderLate), p(f.followerLate, 0.5), p(f.followerLate, 0.99),
                    most(f.followerLate), p(f.clockError, 0.5), p(f.clockError, 0.99), f.nOverMsWoken, f.nOverMs);
        char szCase[640];
        std::snprintf(szCase, sizeof szCase,
                      "%s\n    {\"case\": \"%s\", \"timeline_p50_ms\": %.4f, \"timeline_p99_ms\": %.4f, \"system_p99_ms\": %.4f, "
                      "\"leader_late_p99_ms\": %.4f, \"follower_late_p99_ms\": %.4f, \"clock_error_p99_ms\": %.4f, "
                      "\"over_1ms\": %d, \"over_1ms_late_wake\": %d}",
                      bFirst ? "" : ",", strCase.c_str(), p(f.dueSkews, 0.5), p(f.dueSkews, 0.99), p(f.systemSkews, 0.99),
                      p(f.leaderLate, 0.99), p(f.followerLate, 0.99), p(f.clockError, 0.99), f.nOverMs, f.nOverMsWoken);
        strJson += szCase;
        bFirst = false;
    }
    strJson += "\n  ]";

    // Joins are pooled over all cases, as time to lock is given as one figure for the whole
    // benchmark.
    std::vector<double> lock;
    for (const std::string& strCase : order)
        lock.insert(lock.end(), cases[strCase].lockSeconds.begin(), cases[strCase].lockSeconds.end());
    if (const auto spread = SpreadOf(lock)) {
        std::printf("\nlate joiner, start to locked (s): median %.3f, max %.3f over %zu joins (target <= 2)\n",
                    spread->dMedian, spread->dMax, lock.size());
        strJson += ",\n  \"lock_seconds\": {\"median\": " + std::to_string(spread->dMedian)
                 + ", \"max\": " + std::to_string(spread->dMax) + ", \"joins\": " + std::to_string(lock.size()) + "}";
    }
    // find is used instead of operator[] so that a case that was not run is seen as missing and
    // not created empty.
    const auto alone = cases.find("alone"), with = cases.find("still");
    if (alone != cases.end() && with != cases.end()) {
        const auto dropAlone = SpreadOf(alone->second.leaderDropped), dropWith = SpreadOf(with->second.leaderDropped);
        const auto cpuAlone = SpreadOf(alone->second.leaderCpu), cpuWith = SpreadOf(with->second.leaderCpu);
        // SpreadOf gives nullopt for an empty list, so the comparison is made only when both cases
        // have at least one run with samples.
        if (dropAlone && dropWith) {
            std::printf("leader frames dropped per run: alone median %.0f, with two followers median %.0f\n",
                        dropAlone->dMedian, dropWith->dMedian);
            strJson += ",\n  \"leader_dropped\": {\"alone\": " + std::to_string(dropAlone->dMedian)
                     + ", \"with_followers\": " + std::to_string(dropWith->dMedian) + "}";
        }
        // The median without followers is the divisor and must be above zero. Medians of 0.050
        // alone and 0.052 with followers give a ratio of 1.04; the target of 1.05 is only printed,
        // not tested.
        if (cpuAlone && cpuWith && cpuAlone->dMedian > 0) {
            const double dRatio = cpuWith->dMedian / cpuAlone->dMedian;
            std::printf("leader CPU (s/s): alone median %.4f, with two followers median %.4f, ratio %.3f (target <= 1.05)\n",
                        cpuAlone->dMedian, cpuWith->dMedian, dRatio);
            strJson += ",\n  \"leader_cpu\": {\"alone\": " + std::to_string(cpuAlone->dMedian)
                     + ", \"with_followers\": " + std::to_string(cpuWith->dMedian) + ", \"ratio\": " + std::to_string(dRatio) + "}";
        }
    }
    // Each part after the cases brings its own leading comma and is left out as a whole when it
    // has no samples, so the separators fit whichever parts were added.
    strJson += "\n}\n";
    const char* pszOut = std::getenv("BENCH_OUT");
    // An empty BENCH_OUT counts as unset, and the file then goes to the current folder.
    const fs::path out = fs::path(pszOut != nullptr && *pszOut != '\0' ? pszOut : ".") / "sync.json";
    fs::create_directories(out.parent_path(), error);
    std::ofstream(out) << strJson;
    std::printf("\nwritten to %s\n", out.string().c_str());
    return 0;
}
