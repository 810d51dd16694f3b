// The mapping from decoded OSC to report texts, without sockets.
#include "BridgeTestSupport.h"
#include "ReportMapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <functional>
#include <cmath>
#include <limits>
#include <string>

namespace {
// Feeds hand-made OSC arguments to CReportMapper and compares the report texts that come back, in
// three steps: plain numbers through Report, tracker messages through Tracker, and TUIO messages
// through Tuio. Messages are built with liblo in memory, and ArgsOf hands their types and
// arguments to the mapper. The TUIO tests go through TuioFeed, which keeps one mapper for its
// whole life, so sessions, trackers and frame numbers carry over from call to call. Its reports
// pile up until Take empties them, so each Take checks what happened since the one before. A
// session must be named by an "alive" before a "set" for it is accepted.
struct FormatCase {
    const char* pszName;
    float x, y, z;
    const char* pszExpected;
};

TEST(ReportMapper, TrackerMessagesBecomeReportsInTheSimulatorsForm)
{
    // The second case covers rounding at the fourth place: -1.23456 becomes -1.2346, 0.00006 goes
    // up to 0.0001, and -0.00004 rounds to zero but keeps its sign as -0.0000. The large values
    // are exact in a float, so their texts carry no stray digits.
    const FormatCase kCases[] = {
        {"fractions", 0.5f, 0.25f, 0, "[R=3,D=1,X=0.5000,Y=0.2500,Z=0.0000]\r\n"},
        {"negative and rounded to four places", -1.23456f, 0.00006f, -0.00004f,
         "[R=3,D=1,X=-1.2346,Y=0.0001,Z=-0.0000]\r\n"},
        {"large", 123456.75f, 1e9f, -3e5f, "[R=3,D=1,X=123456.7500,Y=1000000000.0000,Z=-300000.0000]\r\n"},
    };
    // Under a decimal-comma locale too: the client reads only a point.
    const std::string strOldLocale = std::setlocale(LC_ALL, nullptr);
    // setlocale returns nullptr for a locale that is not installed. That round is then skipped, so
    // a machine without the German locale checks the C one alone.
    for (const char* pszLocale : {"C", "de_DE.UTF-8"}) {
        if (std::setlocale(LC_ALL, pszLocale) == nullptr)
            continue;
        for (const FormatCase& c : kCases) {
            SCOPED_TRACE(std::string(c.pszName) + " in " + pszLocale);
            CReportMapper mapper;
            std::vector<TrackerReport> out;
            // The device number comes after the coordinates in the call, though D stands before X
            // in the text.
            EXPECT_TRUE(mapper.Report(3, c.x, c.y, c.z, 1, out));
            EXPECT_EQ(out, (std::vector<TrackerReport>{{3, c.pszExpected}}));
        }
    }
    // The old name was copied into a std::string because a later setlocale may overwrite the text
    // its pointer leads to. The checks above are EXPECT and not ASSERT, so a mismatch does not
    // leave the test before the locale is put back for the tests that follow.
    std::setlocale(LC_ALL, strOldLocale.c_str());
}

TEST(ReportMapper, ReportsTheClientCannotUseAreDropped)
{
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* pszName;
        // Tracker and device are 64-bit and the coordinates doubles, so that a case can hold a
        // value too big for a 32-bit integer or a float.
        int64_t nTracker;
        double x, y, z;
        int64_t nDevice;
    };
    // Each case breaks one rule and keeps the other values valid, so a refusal has one possible
    // cause. The device case is 2147483648, one more than a signed 32-bit integer holds; 1e40 is
    // finite but has 41 digits before the point.
    const Case kCases[] = {
        {"tracker -1", -1, 0, 0, 0, 1}, {"tracker 6", 6, 0, 0, 0, 1}, {"x not a number", 0, kNan, 0, 0, 1},
        {"y infinite", 0, 0, kInf, 0, 1}, {"z minus infinity", 0, 0, 0, -kInf, 1},
        {"z longer than the client reads", 0, 0, 0, 1e40, 1}, {"D beyond 32 bits", 0, 0, 0, 0, int64_t{1} << 31},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        CReportMapper mapper;
        std::vector<TrackerReport> out;
        EXPECT_FALSE(mapper.Report(c.nTracker, c.x, c.y, c.z, c.nDevice, out));
        // A refused report must leave the list as it was, not add a partial or empty entry.
        EXPECT_TRUE(out.empty());
    }
    CReportMapper mapper;
    std::vector<TrackerReport> out;
    // The counterpart to the refusals: 5 is the highest tracker number accepted, next to the
    // refused 6, and a negative device number is valid.
    EXPECT_TRUE(mapper.Report(5, 1, 2, 3, -7, out));
    EXPECT_EQ(out, (std::vector<TrackerReport>{{5, "[R=5,D=-7,X=1.0000,Y=2.0000,Z=3.0000]\r\n"}}));
}

// Copies no argument data: the types and the argument vector belong to the message. It must
// therefore outlive the OscArgs, and nothing may be added to it meanwhile, since liblo keeps these
// pointers valid only until the next add.
OscArgs ArgsOf(const OscMessage& message)
{
    return {lo_message_get_types(message.get()), lo_message_get_argv(message.get()),
            lo_message_get_argc(message.get())};
}

// Every numeric type where a number is due, as each sender's habit has it.
TEST(ReportMapper, TrackerMessagesTakeEveryNumericTypeAsDocumented)
{
    struct Case {
        const char* pszName;
        // Appends the case's arguments to an empty message. A function is needed because
        // lo_message_add takes its values as variadic arguments matched to the type string.
        std::function<void(lo_message)> add;
        const char* pszExpected;  // nullptr: cannot be read
    };
    // The values must fit the type string exactly. 'h' reads 64 bits, hence int64_t{3}; 'T' and
    // 'F' carry no value, so "iiiiT" is followed by four numbers and not five. Without a fifth
    // argument D is 1. For the 2^53 case, 9007199254740993 has no double of its own and comes out
    // as 9007199254740992.
    const Case kCases[] = {
        {"ifff as documented first", [](lo_message m) { lo_message_add(m, "ifff", 2, 0.5f, 0.25f, 0.f); },
         "[R=2,D=1,X=0.5000,Y=0.2500,Z=0.0000]\r\n"},
        {"ffff, every number a float", [](lo_message m) { lo_message_add(m, "ffff", 2.f, 0.5f, 0.25f, 1.f); },
         "[R=2,D=1,X=0.5000,Y=0.2500,Z=1.0000]\r\n"},
        {"iffi, zero sent as an int", [](lo_message m) { lo_message_add(m, "iffi", 0, 0.5f, 0.25f, 0); },
         "[R=0,D=1,X=0.5000,Y=0.2500,Z=0.0000]\r\n"},
        {"hddd, 64-bit and doubles",
         [](lo_message m) { lo_message_add(m, "hddd", int64_t{3}, -1.23456789, 1e30, 2.5); },
         "[R=3,D=1,X=-1.2346,Y=1000000000000000019884624838656.0000,Z=2.5000]\r\n"},
        {"h beyond 2^53 rounds to the nearest double",
         [](lo_message m) { lo_message_add(m, "ihii", 1, (int64_t{1} << 53) + 1, 7, -7); },
         "[R=1,D=1,X=9007199254740992.0000,Y=7.0000,Z=-7.0000]\r\n"},
        {"D as an int", [](lo_message m) { lo_message_add(m, "ifffi", 4, 1.f, 2.f, 3.f, -5); },
         "[R=4,D=-5,X=1.0000,Y=2.0000,Z=3.0000]\r\n"},
        {"D as a whole double", [](lo_message m) { lo_message_add(m, "iiiid", 4, 1, 2, 3, 7.0); },
         "[R=4,D=7,X=1.0000,Y=2.0000,Z=3.0000]\r\n"},
        {"D true", [](lo_message m) { lo_message_add(m, "iiiiT", 4, 1, 2, 3); },
         "[R=4,D=1,X=1.0000,Y=2.0000,Z=3.0000]\r\n"},
        {"D false", [](lo_message m) { lo_message_add(m, "iiiiF", 4, 1, 2, 3); },
         "[R=4,D=0,X=1.0000,Y=2.0000,Z=3.0000]\r\n"},
        {"R a float that is not whole", [](lo_message m) { lo_message_add(m, "ffff", 1.5f, 0.f, 0.f, 0.f); }, nullptr},
        {"R 6", [](lo_message m) { lo_message_add(m, "ifff", 6, 0.f, 0.f, 0.f); }, nullptr},
        {"R true", [](lo_message m) { lo_message_add(m, "Tfff", 0.f, 0.f, 0.f); }, nullptr},
        {"X true: a flag is no coordinate", [](lo_message m) { lo_message_add(m, "iTff", 0, 0.f, 0.f); }, nullptr},
        {"X a string", [](lo_message m) { lo_message_add(m, "isff", 0, "0.5", 0.f, 0.f); }, nullptr},
        {"X a double beyond a float's range", [](lo_message m) { lo_message_add(m, "idff", 0, 1e39, 0.f, 0.f); },
         nullptr},
        {"Y not a number", [](lo_message m) { lo_message_add(m, "ifff", 0, 0.f, std::nanf(""), 0.f); }, nullptr},
        {"D a double that is not whole", [](lo_message m) { lo_message_add(m, "iiiid", 0, 1, 2, 3, 0.5); }, nullptr},
        {"D beyond 32 bits", [](lo_message m) { lo_message_add(m, "iiiih", 0, 1, 2, 3, int64_t{1} << 32); },
         nullptr},
        {"three arguments", [](lo_message m) { lo_message_add(m, "iff", 0, 0.f, 0.f); }, nullptr},
        {"six arguments", [](lo_message m) { lo_message_add(m, "ifffii", 0, 0.f, 0.f, 0.f, 1, 1); }, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        OscMessage message = NewMessage();
        c.add(message.get());
        CReportMapper mapper;
        std::vector<TrackerReport> out;
        // The return value and the list are checked apart, so a message that is refused but still
        // leaves a report behind fails the test.
        EXPECT_EQ(mapper.Tracker(ArgsOf(message), out), c.pszExpected != nullptr);
        std::vector<std::string> texts;
        for (const TrackerReport& report : out)
            texts.push_back(report.strText);
        // The choice is needed because a std::string must not be built from nullptr, which marks
        // the cases that expect no report.
        EXPECT_EQ(texts, c.pszExpected != nullptr ? std::vector<std::string>{c.pszExpected} : std::vector<std::string>{});
    }
}

// TUIO messages: the profile, then the arguments as liblo decodes them.
class TuioFeed {
public:
    // The options hold for the feed's whole life. A test that needs other options, or a mapper
    // with no sessions, makes a new feed.
    explicit TuioFeed(MapperOptions options = {}) : mapper(options) {}

    // The ids are the complete list of what is alive in this profile, not an addition to it: a
    // session left out is ended, and an empty list ends them all.
    bool Alive(TuioProfile profile, std::initializer_list<int32_t> ids)
    {
        OscMessage message = NewMessage();
        lo_message_add_string(message.get(), "alive");
        for (int32_t nId : ids)
            lo_message_add_int32(message.get(), nId);
        return Feed(profile, message);
    }
    // Only the position varies; the three trailing zeros are there because a cursor "set" with
    // fewer floats is refused.
    bool SetCursor(int32_t nId, float x, float y)
    {
        OscMessage message = NewMessage();
        lo_message_add(message.get(), "sifffff", "set", nId, x, y, 0.0f, 0.0f, 0.0f);
        return Feed(TuioProfile::Cursor2D, message);
    }
    // The 42 fills the second integer that an object's "set" has and a cursor's lacks. No report
    // shows it.
    bool SetObject(int32_t nId, float x, float y, float angle)
    {
        OscMessage message = NewMessage();
        lo_message_add(message.get(), "siiffffffff", "set", nId, 42, x, y, angle, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        return Feed(TuioProfile::Object2D, message);
    }
    // One message on its own: true when it was read.
    bool Feed(TuioProfile profile, const OscMessage& message)
    {
        std::vector<size_t> unreadable;
        // Sent without a source name or a frame number, so calls through here are not subject to
        // the check for late frames. New reports are added to out behind those not yet taken.
        mapper.Tuio(profile, {ArgsOf(message)}, out, unreadable);
        return unreadable.empty();
    }
    // Messages as one frame.
    CReportMapper::Frame Frame(TuioProfile profile, const std::vector<OscMessage>& messages)
    {
        // These entries only point into the messages, which the caller's vector keeps alive until
        // Tuio has returned.
        std::vector<OscArgs> args;
        for (const OscMessage& message : messages)
            args.push_back(ArgsOf(message));
        std::vector<size_t> unreadable;
        const CReportMapper::Frame frame = mapper.Tuio(profile, args, out, unreadable);
        // Holds for a late frame too: being dropped is told by the Frame value and not by listing
        // its messages as unreadable.
        EXPECT_TRUE(unreadable.empty());
        return frame;
    }
    // The reports since the last call.
    std::vector<std::string> Take()
    {
        std::vector<std::string> texts;
        for (const TrackerReport& report : out)
            texts.push_back(report.strText);
        // Without this the next Take would return the old reports again, and the checks for
        // "nothing reported" would fail.
        out.clear();
        return texts;
    }

    // Public so that tests can ask it directly which session holds a tracker and how many sessions
    // and sources it keeps.
    CReportMapper mapper;
    std::vector<TrackerReport> out;
};

using Texts = std::vector<std::string>;

TEST(ReportMapperTuio, SessionsTakeTheLowestFreeTrackerAndReportOnceWhenTheyLeave)
{
    TuioFeed feed;
    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {10}));
    EXPECT_EQ(feed.Take(), Texts{});  // nowhere yet
    // Session 10 already held tracker 0 from its "alive", but the first report waits for a
    // position.
    ASSERT_TRUE(feed.SetCursor(10, 0.5f, 0.25f));
    EXPECT_EQ(feed.Take(), Texts{"[R=0,D=1,X=0.5000,Y=0.2500,Z=0.0000]\r\n"});

    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {10, 11}));
    ASSERT_TRUE(feed.SetCursor(11, 0.75f, 1));
    EXPECT_EQ(feed.Take(), Texts{"[R=1,D=1,X=0.7500,Y=1.0000,Z=0.0000]\r\n"});

    // 10 leaves: its tracker once with D=0 at its last place, and then never again.
    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {11}));
    EXPECT_EQ(feed.Take(), Texts{"[R=0,D=0,X=0.5000,Y=0.2500,Z=0.0000]\r\n"});
    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {11}));
    // After leaving, 10 is unknown, so its "set" counts as unreadable until an "alive" names it
    // again.
    EXPECT_FALSE(feed.SetCursor(10, 0.1f, 0.1f));
    EXPECT_EQ(feed.Take(), Texts{});

    // A newcomer gets tracker 0 back, 11 keeps 1.
    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {11, 12}));
    ASSERT_TRUE(feed.SetCursor(12, 0, 0));
    // 12 is set before 11, and the two reports come in that order. 11 stays on tracker 1 although
    // a newcomer took the lower one.
    ASSERT_TRUE(feed.SetCursor(11, 0.5f, 0.5f));
    EXPECT_EQ(feed.Take(), (Texts{"[R=0,D=1,X=0.0000,Y=0.0000,Z=0.0000]\r\n",
                                  "[R=1,D=1,X=0.5000,Y=0.5000,Z=0.0000]\r\n"}));
    EXPECT_EQ(feed.mapper.SessionOf(0), 12);
    EXPECT_EQ(feed.mapper.SessionOf(1), 11);
    EXPECT_EQ(feed.mapper.SessionOf(2), std::nullopt);
}

TEST(ReportMapperTuio, ASeventhSessionWaitsAndTakesTheFirstTrackerThatIsFreed)
{
    TuioFeed feed;
    // Six trackers for seven sessions: 1 to 6 take trackers 0 to 5 in list order, and 7 is kept
    // without one.
    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {1, 2, 3, 4, 5, 6, 7}));
    for (int32_t nId = 1; nId <= 6; ++nId)
        EXPECT_EQ(feed.mapper.SessionOf(nId - 1), nId);
    // Accepted although 7 has no tracker. The position is remembered, which is what lets it be
    // reported as soon as a tracker is free.
    ASSERT_TRUE(feed.SetCursor(7, 0.5f, 0.5f));
    EXPECT_EQ(feed.Take(), Texts{});  // waiting: no tracker to report

    // 3 leaves; 7 takes its tracker and shows where it is at once.
    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {1, 2, 4, 5, 6, 7}));
    // One "alive" gives two reports on tracker 2, and their order matters: first D=0 for session
    // 3, at zero because it was never set, then D=1 for session 7 at its stored place. The other
    // way round, the client would see the newcomer as lost.
    EXPECT_EQ(feed.Take(), (Texts{"[R=2,D=0,X=0.0000,Y=0.0000,Z=0.0000]\r\n",
                                  "[R=2,D=1,X=0.5000,Y=0.5000,Z=0.0000]\r\n"}));
    EXPECT_EQ(feed.mapper.SessionOf(2), 7);

    // Waiting goes by arrival, not by id: 9 came before 8.
    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {1, 2, 4, 5, 6, 7, 9}));
    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {1, 2, 4, 5, 6, 7, 9, 8}));
    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {2, 4, 5, 6, 7, 9, 8}));
    // Only the loss is reported: 9 takes tracker 0 in the same step but has no position yet.
    EXPECT_EQ(feed.Take(), Texts{"[R=0,D=0,X=0.0000,Y=0.0000,Z=0.0000]\r\n"});  // 1 never moved
    EXPECT_EQ(feed.mapper.SessionOf(0), 9);
    // Gone before it ever held a tracker: nothing to report.
    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {2, 4, 5, 6, 7, 9}));
    EXPECT_EQ(feed.Take(), Texts{});
    EXPECT_EQ(feed.mapper.SessionCount(), 6u);

    // A list longer than any tracker needs keeps its first sessions only.
    OscMessage crowd = NewMessage();
    lo_message_add_string(crowd.get(), "alive");
    // Three times as many ids as the mapper keeps for one profile, all new, so the six sessions
    // from before end as well.
    for (int32_t nId = 1000; nId < 1000 + 3 * static_cast<int32_t>(CReportMapper::kMaxSessionsPerProfile); ++nId)
        lo_message_add_int32(crowd.get(), nId);
    // Too long a list is cut and not refused, so the message still counts as read.
    EXPECT_TRUE(feed.Feed(TuioProfile::Cursor2D, crowd));
    EXPECT_EQ(feed.mapper.SessionCount(), CReportMapper::kMaxSessionsPerProfile);
    // The old sessions are ended before the new ones are given trackers, so the first id in the
    // list gets tracker 0.
    EXPECT_EQ(feed.mapper.SessionOf(0), 1000);
}

TEST(ReportMapperTuio, ObjectsGiveTheirAngleAsZAndShareTheTrackersWithCursors)
{
    // Centring maps v to 2v - 1 for X and Y: 0.75 becomes 0.5, 0 becomes -1 and 0.5 becomes 0. Z
    // is left alone, so the angle 3.25 stays 3.25.
    TuioFeed feed({.bCenter = true, .nLostDevice = 5});
    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {1}));
    ASSERT_TRUE(feed.Alive(TuioProfile::Object2D, {1}));  // the same id in another profile is another session
    // The object is set first but reports on tracker 1, because trackers were given out by the
    // earlier "alive" messages, where the cursor came first.
    ASSERT_TRUE(feed.SetObject(1, 0.75f, 0, 3.25f));
    ASSERT_TRUE(feed.SetCursor(1, 0.5f, 1));
    // --center: 0..1 becomes -1..1.
    EXPECT_EQ(feed.Take(), (Texts{"[R=1,D=1,X=0.5000,Y=-1.0000,Z=3.2500]\r\n",
                                  "[R=0,D=1,X=0.0000,Y=1.0000,Z=0.0000]\r\n"}));

    // An object "alive" leaves the cursors alone; the lost report has --lost-device's D.
    ASSERT_TRUE(feed.Alive(TuioProfile::Object2D, {}));
    EXPECT_EQ(feed.Take(), Texts{"[R=1,D=5,X=0.5000,Y=-1.0000,Z=3.2500]\r\n"});
    EXPECT_EQ(feed.mapper.SessionOf(0), 1);
}

TEST(ReportMapperTuio, MessagesThatAreNotTuioAreRefusedAndChangeNothing)
{
    struct Case {
        const char* pszName;
        TuioProfile profile;
        // The type string the case is meant to have, checked before the message is fed. A slip in
        // add would otherwise make the mapper refuse it for another reason than the one named.
        const char* pszTypes;
        std::function<void(lo_message)> add;
    };
    const Case kCases[] = {
        {"no arguments", TuioProfile::Cursor2D, "", [](lo_message) {}},
        {"first argument not a string", TuioProfile::Cursor2D, "i", [](lo_message m) { lo_message_add_int32(m, 1); }},
        {"unknown command", TuioProfile::Cursor2D, "si",
         [](lo_message m) { lo_message_add(m, "si", "move", 1); }},
        {"alive with a fraction", TuioProfile::Cursor2D, "sif",
         [](lo_message m) { lo_message_add(m, "sif", "alive", 2, 3.5f); }},
        {"alive with a string", TuioProfile::Cursor2D, "sis",
         [](lo_message m) { lo_message_add(m, "sis", "alive", 2, "3"); }},
        {"cursor set with an object's arguments", TuioProfile::Cursor2D, "siiffffffff",
         [](lo_message m) { lo_message_add(m, "siiffffffff", "set", 1, 0, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f); }},
        {"cursor set one float short", TuioProfile::Cursor2D, "siffff",
         [](lo_message m) { lo_message_add(m, "siffff", "set", 1, 0.5f, 0.5f, 0.f, 0.f); }},
        {"cursor set at no number", TuioProfile::Cursor2D, "sifffff",
         [](lo_message m) { lo_message_add(m, "sifffff", "set", 1, std::nanf(""), 0.5f, 0.f, 0.f, 0.f); }},
        {"object set with a cursor's arguments", TuioProfile::Object2D, "sifffff",
         [](lo_message m) { lo_message_add(m, "sifffff", "set", 1, 0.5f, 0.5f, 0.f, 0.f, 0.f); }},
        {"fseq without its number", TuioProfile::Object2D, "s", [](lo_message m) { lo_message_add_string(m, "fseq"); }},
        {"set of a session that is not alive", TuioProfile::Cursor2D, "sifffff",
         [](lo_message m) { lo_message_add(m, "sifffff", "set", 9, 0.5f, 0.5f, 0.f, 0.f, 0.f); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        TuioFeed feed;
        // Session 1 is alive in both profiles, so a malformed "set" for it is refused for its form
        // and not for an unknown session. Only the last case, with session 9, tests the latter.
        ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {1}));
        ASSERT_TRUE(feed.Alive(TuioProfile::Object2D, {1}));
        OscMessage message = NewMessage();
        c.add(message.get());
        ASSERT_STREQ(lo_message_get_types(message.get()), c.pszTypes);
        EXPECT_FALSE(feed.Feed(c.profile, message));
        // The count below would not notice a half-applied "alive" with 2 and 3.5: session 1 would
        // go, 2 would come, and there would still be two. Session 1 leaving its tracker would give
        // a D=0 report, though, and that shows here.
        EXPECT_EQ(feed.Take(), Texts{});
        EXPECT_EQ(feed.mapper.SessionCount(), 2u);
    }
    // What TUIO 1.1 sends besides alive and set is understood and reports nothing.
    TuioFeed feed;
    OscMessage fseq = NewMessage();
    lo_message_add(fseq.get(), "si", "fseq", 17);
    OscMessage source = NewMessage();
    lo_message_add(source.get(), "ss", "source", "table@localhost");
    EXPECT_TRUE(feed.Feed(TuioProfile::Cursor2D, fseq));
    EXPECT_TRUE(feed.Feed(TuioProfile::Object2D, source));
    EXPECT_EQ(feed.Take(), Texts{});
}

// Each profile's "set" as TUIO 1.1 lays it out, its numbers of any type.
TEST(ReportMapperTuio, EveryProfileIsMappedLikeItsTwoDimensionalCounterpart)
{
    struct Case {
        const char* pszName;
        TuioProfile profile;
        std::function<void(lo_message)> add;
        const char* pszExpected;
    };
    const Case kCases[] = {
        {"2Dblb: Z is the angle", TuioProfile::Blob2D,
         [](lo_message m) { lo_message_add(m, "sifffffffffff", "set", 1, .25f, .5f, 1.5f, .1f, .1f, .01f, 0.f, 0.f, 0.f, 0.f, 0.f); },
         "[R=0,D=1,X=0.2500,Y=0.5000,Z=1.5000]\r\n"},
        {"25Dcur: Z is z", TuioProfile::Cursor25D,
         [](lo_message m) { lo_message_add(m, "sifffffff", "set", 1, .25f, .5f, .75f, 0.f, 0.f, 0.f, 0.f); },
         "[R=0,D=1,X=0.2500,Y=0.5000,Z=0.7500]\r\n"},
        {"25Dobj: Z is z, not the angle", TuioProfile::Object25D,
         [](lo_message m) { lo_message_add(m, "siiffffffffff", "set", 1, 9, .25f, .5f, .75f, 3.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f); },
         "[R=0,D=1,X=0.2500,Y=0.5000,Z=0.7500]\r\n"},
        {"25Dblb", TuioProfile::Blob25D,
         [](lo_message m) { lo_message_add(m, "sifffffffffffff", "set", 1, .25f, .5f, .75f, 3.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f); },
         "[R=0,D=1,X=0.2500,Y=0.5000,Z=0.7500]\r\n"},
        {"3Dcur in doubles, its session a 64-bit int", TuioProfile::Cursor3D,
         [](lo_message m) { lo_message_add(m, "shddddddd", "set", int64_t{1}, .25, .5, .125, 0., 0., 0., 0.); },
         "[R=0,D=1,X=0.2500,Y=0.5000,Z=0.1250]\r\n"},
        {"3Dobj", TuioProfile::Object3D,
         [](lo_message m) { lo_message_add(m, "siiffffffffffffff", "set", 1, 9, .25f, .5f, .75f, 1.f, 2.f, 3.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f); },
         "[R=0,D=1,X=0.2500,Y=0.5000,Z=0.7500]\r\n"},
        {"3Dblb", TuioProfile::Blob3D,
         [](lo_message m) { lo_message_add(m, "siffffffffffffffffff", "set", 1, .25f, .5f, .75f, 1.f, 2.f, 3.f, .1f, .1f, .1f, .001f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f); },
         "[R=0,D=1,X=0.2500,Y=0.5000,Z=0.7500]\r\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        TuioFeed feed;
        // Comes before the cursor's "alive", so the session under test gets tracker 0, which each
        // expected text names as R=0.
        ASSERT_TRUE(feed.Alive(c.profile, {1}));
        ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {1}));  // another profile: another session
        OscMessage set = NewMessage();
        c.add(set.get());
        EXPECT_TRUE(feed.Feed(c.profile, set));
        EXPECT_EQ(feed.Take(), Texts{c.pszExpected});
        EXPECT_EQ(feed.mapper.SessionCount(), 2u);
        // One argument short is not this profile's set.
        OscMessage shortSet = NewMessage();
        c.add(shortSet.get());
        // Rebuilds the case's message without its last argument, since the loop stops at i + 1 <
        // argc: the 2.5D cursor's nine arguments become eight. The session id is written as a
        // plain 1 whatever integer type the case used.
        lo_message shorter = lo_message_new();
        const char* pszTypes = lo_message_get_types(shortSet.get());
        lo_arg** argv = lo_message_get_argv(shortSet.get());
        for (int i = 0; i + 1 < lo_message_get_argc(shortSet.get()); ++i) {
            if (pszTypes[i] == 's')
                lo_message_add_string(shorter, &argv[i]->s);
            else if (i == 1)
                lo_message_add_int32(shorter, 1);
            else
                lo_message_add_float(shorter, 0.5f);
        }
        // From here the message is freed with its owner; until then it is a bare pointer.
        OscMessage owned(shorter, &lo_message_free);
        EXPECT_FALSE(feed.Feed(c.profile, owned));
        EXPECT_EQ(feed.Take(), Texts{});
    }
}

OscMessage Source(const char* pszName)
{
    OscMessage message = NewMessage();
    lo_message_add(message.get(), "ss", "source", pszName);
    return message;
}

OscMessage Fseq(int32_t nFrame)
{
    OscMessage message = NewMessage();
    lo_message_add(message.get(), "si", "fseq", nFrame);
    return message;
}

// Builds a frame in the order source, "alive", one "set" for each live session, then "fseq". A
// null source leaves the first message out, as a sender that does not name itself would. All
// sessions get the same x, and y is 0.5.
std::vector<OscMessage> TuioFrame(const char* pszSource, std::initializer_list<int32_t> alive, float x, int32_t nFrame)
{
    std::vector<OscMessage> messages;
    if (pszSource != nullptr)
        messages.push_back(Source(pszSource));
    OscMessage aliveMessage = NewMessage();
    lo_message_add_string(aliveMessage.get(), "alive");
    for (int32_t nId : alive) {
        lo_message_add_int32(aliveMessage.get(), nId);
    }
    messages.push_back(std::move(aliveMessage));
    for (int32_t nId : alive)
        messages.push_back(CursorSet(nId, x, 0.5f));
    messages.push_back(Fseq(nFrame));
    return messages;
}

TEST(ReportMapperTuio, ALateFrameOfASourceIsDroppedAndSourcesKeepTheirSessionsApart)
{
    using Frame = CReportMapper::Frame;
    constexpr auto kCur = TuioProfile::Cursor2D;
    TuioFeed feed;
    // A finger down at frame 10, lifted at 11, then frame 10 once more, late.
    EXPECT_EQ(feed.Frame(kCur, TuioFrame("table@a", {1}, 0.25f, 10)), Frame::Applied);
    EXPECT_EQ(feed.Frame(kCur, TuioFrame("table@a", {}, 0, 11)), Frame::Applied);
    // Had this frame been applied, the lifted finger would be back on tracker 0 with nothing left
    // to lift it. The Take below finds only the two reports of the frames before.
    EXPECT_EQ(feed.Frame(kCur, TuioFrame("table@a", {1}, 0.25f, 10)), Frame::Late);
    EXPECT_EQ(feed.Take(), (Texts{"[R=0,D=1,X=0.2500,Y=0.5000,Z=0.0000]\r\n", "[R=0,D=0,X=0.2500,Y=0.5000,Z=0.0000]\r\n"}));
    // The same frame again, and frame -1, always apply.
    EXPECT_EQ(feed.Frame(kCur, TuioFrame("table@a", {1}, 0.5f, 11)), Frame::Applied);
    EXPECT_EQ(feed.Frame(kCur, TuioFrame("table@a", {1}, 0.75f, -1)), Frame::Applied);
    EXPECT_EQ(feed.Take(), (Texts{"[R=0,D=1,X=0.5000,Y=0.5000,Z=0.0000]\r\n", "[R=0,D=1,X=0.7500,Y=0.5000,Z=0.0000]\r\n"}));

    // Session 1 of another source, and of one that names none, are trackers of their own; their
    // frames count apart, and each "alive" ends only its own source's sessions.
    EXPECT_EQ(feed.Frame(kCur, TuioFrame("floor@b", {1}, 0.125f, 3)), Frame::Applied);
    // Frame 2 is lower than the last frame of either named source, 11 and 3, and still applies,
    // because a sender without a name has a count of its own.
    EXPECT_EQ(feed.Frame(kCur, TuioFrame(nullptr, {1}, 1, 2)), Frame::Applied);
    EXPECT_EQ(feed.Frame(kCur, TuioFrame("floor@b", {}, 0, 4)), Frame::Applied);
    EXPECT_EQ(feed.Take(), (Texts{"[R=1,D=1,X=0.1250,Y=0.5000,Z=0.0000]\r\n", "[R=2,D=1,X=1.0000,Y=0.5000,Z=0.0000]\r\n",
                                  "[R=1,D=0,X=0.1250,Y=0.5000,Z=0.0000]\r\n"}));
    // Trackers 0 and 2 both answer 1: SessionOf gives the sender's own id, which does not tell
    // sources apart.
    EXPECT_EQ(feed.mapper.SessionOf(0), 1);
    EXPECT_EQ(feed.mapper.SessionOf(2), 1);

    // Frame numbers count per profile; a step back of 100 frames is a source that started again.
    EXPECT_EQ(feed.Frame(TuioProfile::Object2D, Messages(Source("table@a"), Fseq(5))),
              Frame::Applied);
    EXPECT_EQ(feed.Frame(kCur, TuioFrame("table@a", {1}, 0.5f, 200)), Frame::Applied);
    // 200 - 101 is 99 frames back, the largest step still taken as late. The next frame, 100, is
    // exactly 100 back and counts as a restart.
    EXPECT_EQ(feed.Frame(kCur, TuioFrame("table@a", {1}, 0.5f, 101)), Frame::Late);
    EXPECT_EQ(feed.Frame(kCur, TuioFrame("table@a", {1}, 0.25f, 100)), Frame::Applied);
    EXPECT_EQ(feed.Take(), (Texts{"[R=0,D=1,X=0.5000,Y=0.5000,Z=0.0000]\r\n", "[R=0,D=1,X=0.2500,Y=0.5000,Z=0.0000]\r\n"}));
}

TEST(ReportMapperTuio, BeyondTheLastSourceKeptTheOneHeardFromLeastRecentlyIsForgotten)
{
    TuioFeed feed;
    // Runs once more than the number of sources kept, so the last round brings in one too many and
    // something must be forgotten.
    for (size_t i = 0; i <= CReportMapper::kMaxSources; ++i) {
        const std::string strSource = "source" + std::to_string(i);
        // Session 7 is used for each source. That makes one session per source, so the session
        // count below must equal the source count.
        feed.Frame(TuioProfile::Cursor2D, TuioFrame(strSource.c_str(), {7}, 0.5f, 1));
        // The first keeps being heard from: the second is the one forgotten.
        if (i > 0)
            feed.Frame(TuioProfile::Cursor2D, TuioFrame("source0", {7}, 0.5f, 1));
    }
    EXPECT_EQ(feed.mapper.SourceCount(), CReportMapper::kMaxSources);
    EXPECT_EQ(feed.mapper.SessionCount(), CReportMapper::kMaxSources);
    // source1 held tracker 1; source6, the first that waited, holds it now.
    const Texts reports = feed.Take();
    // Searched for and not compared as a whole list, because source0 reports again in every round
    // after the first.
    EXPECT_NE(std::find(reports.begin(), reports.end(), "[R=1,D=0,X=0.5000,Y=0.5000,Z=0.0000]\r\n"), reports.end());
    // All sessions here have the id 7, so this can show that tracker 1 is held again but not by
    // which source.
    EXPECT_TRUE(feed.mapper.SessionOf(1).has_value());
}
}
