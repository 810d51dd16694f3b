// The mapping from decoded OSC to report texts, without sockets.
#include "BridgeTestSupport.h"
#include "ReportMapper.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace {
// The expected texts contain tracker 3 and D=1, which the test passes along with each case.
struct FormatCase {
    const char* pszName;
    float x, y, z;
    const char* pszExpected;
};

TEST(ReportMapper, TrackerMessagesBecomeReportsInTheSimulatorsForm)
{
    // A small negative value rounds to zero but keeps its sign, hence -0.0000. The large values
    // are ones a float holds exactly, so their decimals show no conversion error.
    const FormatCase kCases[] = {
        {"fractions", 0.5f, 0.25f, 0, "[R=3,D=1,X=0.5000,Y=0.2500,Z=0.0000]\r\n"},
        {"negative and rounded to four places", -1.23456f, 0.00006f, -0.00004f,
         "[R=3,D=1,X=-1.2346,Y=0.0001,Z=-0.0000]\r\n"},
        {"large", 123456.75f, 1e9f, -3e5f, "[R=3,D=1,X=123456.7500,Y=1000000000.0000,Z=-300000.0000]\r\n"},
    };
    // Under a decimal-comma locale too: the client reads only a point.
    const std::string strOldLocale = std::setlocale(LC_ALL, nullptr);
    for (const char* pszLocale : {"C", "de_DE.UTF-8"}) {
        // setlocale returns null for a locale that is not installed. The case is then skipped, so
        // on such a machine the decimal comma goes untested.
        if (std::setlocale(LC_ALL, pszLocale) == nullptr)
            continue;
        for (const FormatCase& c : kCases) {
            SCOPED_TRACE(std::string(c.pszName) + " in " + pszLocale);
            CReportMapper mapper;
            std::vector<TrackerReport> out;
            EXPECT_TRUE(mapper.Tracker(3, c.x, c.y, c.z, 1, out));
            EXPECT_EQ(out, (std::vector<TrackerReport>{{3, c.pszExpected}}));
        }
    }
    // The locale belongs to the whole process and would leak into later tests. Its name was copied
    // into a string because later setlocale calls may overwrite the buffer returned.
    std::setlocale(LC_ALL, strOldLocale.c_str());
}

TEST(ReportMapper, TrackerMessagesTheClientCannotUseAreDropped)
{
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* pszName;
        int32_t nTracker;
        float x, y, z;
    };
    // The trackers lie just outside the range 0 to 5, and each coordinate takes one turn at being
    // not finite, so a check missing for one of them shows up.
    const Case kCases[] = {
        {"tracker -1", -1, 0, 0, 0}, {"tracker 6", 6, 0, 0, 0}, {"x not a number", 0, kNan, 0, 0},
        {"y infinite", 0, 0, kInf, 0}, {"z minus infinity", 0, 0, 0, -kInf},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        CReportMapper mapper;
        std::vector<TrackerReport> out;
        EXPECT_FALSE(mapper.Tracker(c.nTracker, c.x, c.y, c.z, 1, out));
        EXPECT_TRUE(out.empty());
    }
    CReportMapper mapper;
    std::vector<TrackerReport> out;
    // 5 is the highest tracker accepted. D is passed through as given, even when negative.
    EXPECT_TRUE(mapper.Tracker(5, 1, 2, 3, -7, out));
    EXPECT_EQ(out, (std::vector<TrackerReport>{{5, "[R=5,D=-7,X=1.0000,Y=2.0000,Z=3.0000]\r\n"}}));
}

// One TUIO message: the profile, then the arguments as liblo decodes them.
class TuioFeed {
public:
    explicit TuioFeed(MapperOptions options = {}) : mapper(options) {}

    // Lists the complete set of live sessions of one profile, as TUIO does; a session left out has
    // gone, and an empty list ends them all.
    bool Alive(TuioProfile profile, std::initializer_list<int32_t> ids)
    {
        OscMessage message = NewMessage();
        lo_message_add_string(message.get(), "alive");
        for (int32_t nId : ids)
            lo_message_add_int32(message.get(), nId);
        return Feed(profile, message);
    }
    bool SetCursor(int32_t nId, float x, float y)
    {
        OscMessage message = NewMessage();
        lo_message_add(message.get(), "sifffff", "set", nId, x, y, 0.0f, 0.0f, 0.0f);
        return Feed(TuioProfile::Cursor2D, message);
    }
    bool SetObject(int32_t nId, float x, float y, float angle)
    {
        OscMessage message = NewMessage();
        // 42 fills the class id of TUIO's 2D object profile, which does not appear in the reports.
        // Of the eight floats, x, y and the angle matter here; the other five are zero.
        lo_message_add(message.get(), "siiffffffff", "set", nId, 42, x, y, angle, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        return Feed(TuioProfile::Object2D, message);
    }
    // Hands the mapper the types and argument array that liblo keeps inside the message, so the
    // message has to live until the call returns. Reports pile up in out until Take collects them.
    bool Feed(TuioProfile profile, const OscMessage& message)
    {
        return mapper.Tuio(profile, lo_message_get_types(message.get()), lo_message_get_argv(message.get()),
                           lo_message_get_argc(message.get()), out);
    }
    // The reports since the last call.
    std::vector<std::string> Take()
    {
        // Emptying the list makes each expectation cover just the steps since the previous Take.
        std::vector<std::string> texts;
        for (const TrackerReport& report : out)
            texts.push_back(report.strText);
        out.clear();
        return texts;
    }

    CReportMapper mapper;
    std::vector<TrackerReport> out;
};

using Texts = std::vector<std::string>;

TEST(ReportMapperTuio, SessionsTakeTheLowestFreeTrackerAndReportOnceWhenTheyLeave)
{
    TuioFeed feed;
    // Being alive already gives session 10 tracker 0, but without a position there is nothing to
    // report.
    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {10}));
    EXPECT_EQ(feed.Take(), Texts{});  // nowhere yet
    ASSERT_TRUE(feed.SetCursor(10, 0.5f, 0.25f));
    EXPECT_EQ(feed.Take(), Texts{"[R=0,D=1,X=0.5000,Y=0.2500,Z=0.0000]\r\n"});

    // Session 10 is listed again because leaving it out would end it. It did not move, so only 11
    // reports, on tracker 1.
    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {10, 11}));
    ASSERT_TRUE(feed.SetCursor(11, 0.75f, 1));
    EXPECT_EQ(feed.Take(), Texts{"[R=1,D=1,X=0.7500,Y=1.0000,Z=0.0000]\r\n"});

    // 10 leaves: its tracker once with D=0 at its last place, and then never again.
    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {11}));
    EXPECT_EQ(feed.Take(), Texts{"[R=0,D=0,X=0.5000,Y=0.2500,Z=0.0000]\r\n"});
    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {11}));
    // A late set must not bring back a session that has left, so it is refused.
    EXPECT_FALSE(feed.SetCursor(10, 0.1f, 0.1f));
    EXPECT_EQ(feed.Take(), Texts{});

    // A newcomer gets tracker 0 back, 11 keeps 1.
    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {11, 12}));
    ASSERT_TRUE(feed.SetCursor(12, 0, 0));
    ASSERT_TRUE(feed.SetCursor(11, 0.5f, 0.5f));
    EXPECT_EQ(feed.Take(), (Texts{"[R=0,D=1,X=0.0000,Y=0.0000,Z=0.0000]\r\n",
                                  "[R=1,D=1,X=0.5000,Y=0.5000,Z=0.0000]\r\n"}));
    EXPECT_EQ(feed.mapper.SessionOf(0), 12);
    EXPECT_EQ(feed.mapper.SessionOf(1), 11);
    // A tracker without a session gives nullopt, not some reserved id.
    EXPECT_EQ(feed.mapper.SessionOf(2), std::nullopt);
}

TEST(ReportMapperTuio, ASeventhSessionWaitsAndTakesTheFirstTrackerThatIsFreed)
{
    TuioFeed feed;
    // Six trackers for seven sessions: 1 to 6 take trackers 0 to 5 in the order listed, and 7 has
    // to wait.
    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {1, 2, 3, 4, 5, 6, 7}));
    for (int32_t nId = 1; nId <= 6; ++nId)
        EXPECT_EQ(feed.mapper.SessionOf(nId - 1), nId);
    // The set is accepted although 7 holds no tracker. Its position is remembered, which lets it
    // report below without moving again.
    ASSERT_TRUE(feed.SetCursor(7, 0.5f, 0.5f));
    EXPECT_EQ(feed.Take(), Texts{});  // waiting: no tracker to report

    // 3 leaves; 7 takes its tracker and shows where it is at once.
    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {1, 2, 4, 5, 6, 7}));
    // Both reports are for tracker 2, and the order matters: the D=0 that ends session 3 has to
    // come before the D=1 that starts session 7. Session 3 never moved, so it leaves from 0, 0.
    EXPECT_EQ(feed.Take(), (Texts{"[R=2,D=0,X=0.0000,Y=0.0000,Z=0.0000]\r\n",
                                  "[R=2,D=1,X=0.5000,Y=0.5000,Z=0.0000]\r\n"}));
    EXPECT_EQ(feed.mapper.SessionOf(2), 7);

    // Waiting goes by arrival, not by id: 9 came before 8.
    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {1, 2, 4, 5, 6, 7, 9}));
    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {1, 2, 4, 5, 6, 7, 9, 8}));
    // Session 1 frees tracker 0, which goes to 9. There is no D=1 report, as 9 has not sent a
    // position yet.
    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {2, 4, 5, 6, 7, 9, 8}));
    EXPECT_EQ(feed.Take(), Texts{"[R=0,D=0,X=0.0000,Y=0.0000,Z=0.0000]\r\n"});  // 1 never moved
    EXPECT_EQ(feed.mapper.SessionOf(0), 9);
    // Gone before it ever held a tracker: nothing to report.
    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {2, 4, 5, 6, 7, 9}));
    EXPECT_EQ(feed.Take(), Texts{});
    // Session 8 left while waiting, so the six remaining sessions hold the six trackers.
    EXPECT_EQ(feed.mapper.SessionCount(), 6u);
}

TEST(ReportMapperTuio, ObjectsGiveTheirAngleAsZAndShareTheTrackersWithCursors)
{
    TuioFeed feed({.bCenter = true, .nLostDevice = 5});
    ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {1}));
    ASSERT_TRUE(feed.Alive(TuioProfile::Object2D, {1}));  // the same id in another profile is another session
    // The object reports on tracker 1 because the cursor came alive first and took 0. Centering
    // maps v to 2v - 1, so 0.75 becomes 0.5 and 0 becomes -1, while the angle stays 3.25.
    ASSERT_TRUE(feed.SetObject(1, 0.75f, 0, 3.25f));
    ASSERT_TRUE(feed.SetCursor(1, 0.5f, 1));
    // --center: 0..1 becomes -1..1.
    EXPECT_EQ(feed.Take(), (Texts{"[R=1,D=1,X=0.5000,Y=-1.0000,Z=3.2500]\r\n",
                                  "[R=0,D=1,X=0.0000,Y=1.0000,Z=0.0000]\r\n"}));

    // An object "alive" leaves the cursors alone; the lost report has --lost-device's D.
    ASSERT_TRUE(feed.Alive(TuioProfile::Object2D, {}));
    // The lost report repeats the last centered position and angle; only D changes, from 1 to 5.
    EXPECT_EQ(feed.Take(), Texts{"[R=1,D=5,X=0.5000,Y=-1.0000,Z=3.2500]\r\n"});
    EXPECT_EQ(feed.mapper.SessionOf(0), 1);
}

TEST(ReportMapperTuio, MessagesThatAreNotTuioAreRefusedAndChangeNothing)
{
    // pszTypes repeats the type string that add should produce, so a case that does not build what
    // its name promises fails before the mapper is asked.
    struct Case {
        const char* pszName;
        TuioProfile profile;
        const char* pszTypes;
        std::function<void(lo_message)> add;
    };
    // Apart from the last, the set cases name session 1, which is alive in both profiles, so they
    // are refused for their form and not for an unknown session.
    const Case kCases[] = {
        {"no arguments", TuioProfile::Cursor2D, "", [](lo_message) {}},
        {"first argument not a string", TuioProfile::Cursor2D, "i", [](lo_message m) { lo_message_add_int32(m, 1); }},
        {"unknown command", TuioProfile::Cursor2D, "si",
         [](lo_message m) { lo_message_add(m, "si", "move", 1); }},
        {"alive with a float", TuioProfile::Cursor2D, "sif",
         [](lo_message m) { lo_message_add(m, "sif", "alive", 2, 3.0f); }},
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
        // A fresh feed for each case keeps one refused message from affecting the next.
        TuioFeed feed;
        ASSERT_TRUE(feed.Alive(TuioProfile::Cursor2D, {1}));
        ASSERT_TRUE(feed.Alive(TuioProfile::Object2D, {1}));
        OscMessage message = NewMessage();
        c.add(message.get());
        ASSERT_STREQ(lo_message_get_types(message.get()), c.pszTypes);
        EXPECT_FALSE(feed.Feed(c.profile, message));
        EXPECT_EQ(feed.Take(), Texts{});
        // The two sessions made alive above must still be counted, one in each profile.
        EXPECT_EQ(feed.mapper.SessionCount(), 2u);
    }
    // What TUIO 1.1 sends besides alive and set is understood and reports nothing.
    TuioFeed feed;
    // Returning true tells these messages apart from the refused ones, although neither kind adds
    // a report.
    OscMessage fseq = NewMessage();
    lo_message_add(fseq.get(), "si", "fseq", 17);
    OscMessage source = NewMessage();
    lo_message_add(source.get(), "ss", "source", "table@localhost");
    EXPECT_TRUE(feed.Feed(TuioProfile::Cursor2D, fseq));
    EXPECT_TRUE(feed.Feed(TuioProfile::Object2D, source));
    EXPECT_EQ(feed.Take(), Texts{});
}
}
