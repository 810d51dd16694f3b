// The property driver: clamps, change tests, the gate, mute and volume, and
// the calls it makes, observed through the trace. The control behind it is
// real; the file names do not exist, so nothing plays.
#include "MediaAppState.h"
#include "MediaPlayerDlg.h"
#include "Trace.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// One call on the dialog and what it must lead to. When fileList is set the test calls SetFileList
// and never looks at eProperty, the axis flags, vValue or bChanged; otherwise those go to
// ApplyProperty and bChanged is the result it must return.
struct Step {
    MediaProperty eProperty = MediaProperty::File;
    bool bUseX = true, bUseY = false, bUseZ = false;
    Vector3 vValue;
    bool bChanged = false;
    Lines trace;                          // the calls this step makes, in order
    std::optional<Lines> fileList;        // a SetFileList step instead of ApplyProperty
    // Left empty by the helpers below unless Check fills it; the test tests it before calling.
    std::function<void(const CMediaPlayerDlg&)> check;
};

Step X(MediaProperty e, double x, bool bChanged, Lines trace = {})
{
    // The values go by position, so they must keep the member order of Step, as in XY and Axes
    // below.
    return Step{e, true, false, false, Vector3(x, 0, 0), bChanged, std::move(trace), std::nullopt, nullptr};
}

Step XY(MediaProperty e, double x, double y, bool bChanged, Lines trace = {})
{
    return Step{e, true, true, false, Vector3(x, y, 0), bChanged, std::move(trace), std::nullopt, nullptr};
}

// Leaves each axis free, so that an unused one can carry a value that must not reach the window:
// Size with x and z of (320, 9, 240) has to ask for 320 by 240, without a trace of the 9.
Step Axes(MediaProperty e, bool bX, bool bY, bool bZ, Vector3 v, bool bChanged, Lines trace = {})
{
    return Step{e, bX, bY, bZ, v, bChanged, std::move(trace), std::nullopt, nullptr};
}

Step Files(Lines files, Lines trace)
{
    Step step;
    // Sets the optional even for an empty list, so Files({}, {}) is still a SetFileList call and
    // not a File property step.
    step.fileList = std::move(files);
    step.trace = std::move(trace);
    return step;
}

// Takes the step by value, so it can wrap an X or Files call in place inside the table.
Step Check(Step step, std::function<void(const CMediaPlayerDlg&)> check)
{
    step.check = std::move(check);
    return step;
}

// The trace of an accepted rate. strRate is the text after clamping, so a request for 250 is
// written here as "100", and the control must read back the same rate it was just given.
Lines RateCalls(const std::string& strRate)
{
    return {"InvokeMethod2002", "SetRate " + strRate, "GetRate -> " + strRate, "Play"};
}

// The start sequence and the size call of a never-created window (0 by 0).
Lines StartCalls(const std::string& strFile, const std::string& strFlags = "0x0142",
                 const std::string& strSize = "0 0")
{
    // The defaults fit a shown window that was never sized. After Blank 1 and Size 64 by 48 a
    // start must repeat that size and the hidden window's flags, so that row passes both.
    return {"SetFileName " + strFile, "SetProperty1030 0", "SetAutoSize true", "SetProperty1022 true", "Play",
            "SetWindowPos topmost 0 0 " + strSize + " " + strFlags};
}

// The steps run in order on one dialog, each building on the state the earlier ones left. The name
// also becomes the test's name, so names must still differ once ScenarioName has replaced their
// punctuation.
struct Scenario {
    const char* pszName;
    std::vector<Step> steps;
};

// Compares unequal to everything, itself included, so a plain change test would take it as new
// each time. The rows expect it to count as zero first: after Rate with kNaN, Rate 0 is no change.
const double kNaN = std::nan("");
const double kInf = HUGE_VAL;
// These constants must stay above kScenarios: within one source file, globals are initialised in
// the order they are defined, and the table copies them.
const std::string kA = "/media/a.webm", kB = "/media/b.webm", kC = "/media/c.webm";

// Every row begins with a fresh dialog, whose starting values count as stored: rate 1, volume 0,
// size 0 by 0, enabled, shown and not muted. That is why a first Rate 1, Volume 500 (clamped to 0)
// or Mute 1 is expected to change nothing, while Size 0 by 0, clamped to 1 by 1, is a change.
const Scenario kScenarios[] = {
    // Rate
    {"rate exactly zero plays at 0.1", {X(MediaProperty::Rate, 0, true, RateCalls("0.1"))}},
    {"rate 250 clamps to 100", {X(MediaProperty::Rate, 250, true, RateCalls("100"))}},
    {"rate -250 clamps to -100", {X(MediaProperty::Rate, -250, true, RateCalls("-100"))}},
    {"rate exactly -100 and 100 stay",
     {X(MediaProperty::Rate, -100, true, RateCalls("-100")), X(MediaProperty::Rate, 100, true, RateCalls("100"))}},
    {"rate between the bounds passes unchanged", {X(MediaProperty::Rate, -2.5, true, RateCalls("-2.5"))}},
    {"rate equal to the stored rate is ignored",
     {X(MediaProperty::Rate, 1, false), X(MediaProperty::Rate, 2, true, RateCalls("2")),
      X(MediaProperty::Rate, 2, false)}},
    {"rate not a number counts as zero",
     {X(MediaProperty::Rate, kNaN, true, RateCalls("0.1")), X(MediaProperty::Rate, 0, false)}},
    {"rate infinities clamp",
     {X(MediaProperty::Rate, kInf, true, RateCalls("100")), X(MediaProperty::Rate, -kInf, true, RateCalls("-100"))}},

    // Size
    {"size 0 by 0 asks for 1 by 1", {XY(MediaProperty::Size, 0, 0, true, {"SetWindowPos topmost 0 0 1 1 0x0142"})}},
    {"size 10000 clamps to 8191",
     {XY(MediaProperty::Size, 10000, 9000.5, true, {"SetWindowPos topmost 0 0 8191 8191 0x0142"})}},
    {"size equal after truncation is ignored",
     {XY(MediaProperty::Size, 320, 240, true, {"SetWindowPos topmost 0 0 320 240 0x0142"}),
      XY(MediaProperty::Size, 320.9, 240.2, false)}},
    {"size from y and z without x takes (y, y)",
     {Axes(MediaProperty::Size, false, true, true, Vector3(5, 300, 400), true,
           {"SetWindowPos topmost 0 0 300 300 0x0142"})}},
    {"size from x and z takes (x, z)",
     {Axes(MediaProperty::Size, true, false, true, Vector3(320, 9, 240), true,
           {"SetWindowPos topmost 0 0 320 240 0x0142"})}},
    {"size from no axis is 1 by 1",
     {Axes(MediaProperty::Size, false, false, false, Vector3(320, 240, 100), true,
           {"SetWindowPos topmost 0 0 1 1 0x0142"})}},
    {"size beyond the integer range and not a number",
     {XY(MediaProperty::Size, 1e300, kNaN, true, {"SetWindowPos topmost 0 0 8191 1 0x0142"})}},

    // Position
    {"position 0 or below gives 1", {XY(MediaProperty::Position, 0, -5, true, {"SetWindowPos topmost 1 1 0 0 0x0141"})}},
    {"position equal after truncation is ignored",
     {XY(MediaProperty::Position, 100.7, 200, true, {"SetWindowPos topmost 100 200 0 0 0x0141"}),
      XY(MediaProperty::Position, 100, 200.3, false)}},
    {"position infinities clamp",
     {XY(MediaProperty::Position, -kInf, kInf, true, {"SetWindowPos topmost 1 8191 0 0 0x0141"})}},

    // Blank
    {"blank hides at the bottom; while blanked every call keeps it hidden; unblank shows",
     {X(MediaProperty::Blank, 1, true, {"SetWindowPos bottom 0 0 0 0 0x0183"}), X(MediaProperty::Blank, 0.5, false),
      XY(MediaProperty::Size, 320, 240, true, {"SetWindowPos topmost 0 0 320 240 0x0182"}),
      XY(MediaProperty::Position, 10, 20, true, {"SetWindowPos topmost 10 20 0 0 0x0181"}),
      X(MediaProperty::Blank, 0, true, {"SetWindowPos bottom 0 0 0 0 0x0143"}),
      XY(MediaProperty::Size, 321, 240, true, {"SetWindowPos topmost 0 0 321 240 0x0142"})}},
    {"blank 0 or below while shown is ignored", {X(MediaProperty::Blank, 0, false), X(MediaProperty::Blank, -3, false)}},

    // Volume, mute, balance
    {"volume 500 clamps to 0, the stored volume", {X(MediaProperty::Volume, 500, false)}},
    {"volume -20000 clamps to -10000",
     {X(MediaProperty::Volume, -20000, true, {"SetVolume -10000", "GetVolume -> -10000"})}},
    {"volume truncates toward zero",
     {X(MediaProperty::Volume, -2000.9, true, {"SetVolume -2000", "GetVolume -> -2000"}),
      X(MediaProperty::Volume, -0.9, true, {"SetVolume 0", "GetVolume -> 0"})}},
    {"volume while muted is stored, not sent; unmuting sends it",
     {X(MediaProperty::Mute, 0, true, {"SetVolume -10000"}),
      Check(X(MediaProperty::Volume, -3000, true), [](const auto& d) { EXPECT_EQ(d.m_lVolume, -3000); }),
      X(MediaProperty::Volume, -3000, false), X(MediaProperty::Mute, 1, true, {"SetVolume -3000"}),
      X(MediaProperty::Volume, -3000, false)}},
    {"mute follows the opposite sense from blank",
     {X(MediaProperty::Mute, 1, false), X(MediaProperty::Mute, -1, true, {"SetVolume -10000"}),
      X(MediaProperty::Mute, 0, false), X(MediaProperty::Mute, kNaN, false),
      X(MediaProperty::Mute, 0.001, true, {"SetVolume 0"})}},
    {"balance clamps and truncates",
     {X(MediaProperty::Balance, 20000, true, {"SetBalance 10000", "GetBalance -> 10000"}),
      X(MediaProperty::Balance, -20000, true, {"SetBalance -10000", "GetBalance -> -10000"}),
      X(MediaProperty::Balance, 2.9, true, {"SetBalance 2", "GetBalance -> 2"}),
      X(MediaProperty::Balance, 2.1, false)}},

    // Enable
    {"disabled, only enable acts and nothing is remembered",
     {X(MediaProperty::Enable, 0, true), X(MediaProperty::Rate, 2, false),
      XY(MediaProperty::Size, 320, 240, false), X(MediaProperty::Blank, 1, false),
      X(MediaProperty::Volume, -100, false), X(MediaProperty::Enable, -1, false),
      Check(X(MediaProperty::Enable, 1, true),
            [](const auto& d) {
                // Rate 2, Size 320 by 240, Blank 1 and Volume -100 were asked for while disabled,
                // yet the starting values must still stand. The same size sent after this check
                // then counts as a change, which it would not if it had been remembered.
                EXPECT_EQ(d.m_dRate, 1.0);
                EXPECT_EQ(d.m_nWidth, 0);
                EXPECT_FALSE(d.m_bBlanked);
                EXPECT_EQ(d.m_lVolume, 0);
            }),
      XY(MediaProperty::Size, 320, 240, true, {"SetWindowPos topmost 0 0 320 240 0x0142"})}},
    {"enable not a number counts as zero", {X(MediaProperty::Enable, kNaN, true), X(MediaProperty::Enable, 1, true)}},

    // File
    {"file without a list does nothing", {X(MediaProperty::File, 1, false)}},
    {"file picks by truncated index, clamped to the list",
     {Files({kA, kB, kC}, StartCalls(kA)), X(MediaProperty::File, 2.7, true, StartCalls(kC)),
      X(MediaProperty::File, -3, true, StartCalls(kA)), X(MediaProperty::File, 99, true, StartCalls(kC)),
      X(MediaProperty::File, 0.5, true, StartCalls(kA))}},
    {"picking the current file changes nothing but the index",
     {Files({kA, kB, kA}, StartCalls(kA)),
      Check(X(MediaProperty::File, 2, false), [](const auto& d) { EXPECT_EQ(d.m_nCurrentFile, 2); })}},
    {"the file list starts its first file again even when it plays",
     {Files({kA, kB}, StartCalls(kA)), Files({kA}, StartCalls(kA))}},
    {"an empty file list restarts the current file and leaves no list",
     {Files({kA, kB}, StartCalls(kA)), X(MediaProperty::File, 1, true, StartCalls(kB)),
      Check(Files({}, StartCalls(kB)),
            [](const auto& d) {
                // The list is gone and the index is back at 0, but the current file stays kB, the
                // one just restarted. With no list, the File 0 step that follows must do nothing.
                EXPECT_EQ(d.m_nMediaFileCount, 0);
                EXPECT_EQ(d.m_nCurrentFile, 0);
                EXPECT_EQ(d.m_strCurrentFile, kB);
            }),
      X(MediaProperty::File, 0, false)}},
    {"an empty file list with no current file starts nothing", {Files({}, {})}},
    {"a file list while disabled is kept but starts nothing",
     {X(MediaProperty::Enable, 0, true),
      Check(Files({kA, kB}, {}), [](const auto& d) { EXPECT_EQ(d.m_strCurrentFile, kA); }),
      X(MediaProperty::Enable, 1, true), X(MediaProperty::File, 0, false),
      X(MediaProperty::File, 1, true, StartCalls(kB))}},
    {"a file start while blanked keeps the window hidden",
     {X(MediaProperty::Blank, 1, true, {"SetWindowPos bottom 0 0 0 0 0x0183"}),
      XY(MediaProperty::Size, 64, 48, true, {"SetWindowPos topmost 0 0 64 48 0x0182"}),
      Files({kA}, StartCalls(kA, "0x0182", "64 48"))}},

    {"a property number outside the nine is ignored", {X(static_cast<MediaProperty>(9), 1, false)}},
};

// Gives each scenario a trace file in a temporary folder of its own. TearDown changes the trace
// target while that folder still exists, since m_folder removes it only when the fixture is
// destroyed.
class PropertyDriverTest : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no scenario runs
        // without its trace file.
        ASSERT_TRUE(m_folder.isValid());
        m_strTrace = m_folder.filePath(QStringLiteral("trace.txt")).toStdString();
        ASSERT_TRUE(SetTraceTarget(m_strTrace));
    }
    void TearDown() override { SetTraceTarget(""); }

    // Lines traced since the last call.
    Lines NewTraceLines()
    {
        QFile file(QString::fromStdString(m_strTrace));
        // A file that cannot be opened, for instance because nothing has been traced yet, reads as
        // no lines, which is what a step without calls expects.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // Skips what earlier steps have already read, so each step is compared with its own calls
        // alone.
        file.seek(m_nTraceRead);
        Lines lines;
        // readLine keeps the line end, and trimmed drops it so that the text can equal the
        // expected strings. A call's lines must be in the file by the time it returns, or they
        // would count for the next step.
        while (!file.atEnd())
            lines.push_back(file.readLine().trimmed().toStdString());
        m_nTraceRead = file.pos();
        return lines;
    }

    QTemporaryDir m_folder;
    std::string m_strTrace;
    // Byte offset into the trace file up to which NewTraceLines has read.
    qint64 m_nTraceRead = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Scenario; otherwise failures would show the object's raw bytes instead of its name.
void PrintTo(const Scenario& s, std::ostream* pStream)
{
    *pStream << s.pszName;
}

TEST_P(PropertyDriverTest, Scenario)
{
    // Declared before the dialog, so it exists first and is destroyed last.
    CMediaAppState state;
    CMediaPlayerDlg dlg;
    int nStep = 0;
    for (const Step& step : GetParam().steps) {
        // Adds the step's number, counted from 1, to any failure inside this pass. The checks are
        // EXPECT, so the later steps still run after one fails.
        SCOPED_TRACE("step " + std::to_string(++nStep));
        if (step.fileList) {
            dlg.SetFileList(*step.fileList);
        } else {
            // The result and the trace are compared separately because neither implies the other:
            // a new volume while muted returns true and makes no call, and so does Enable.
            EXPECT_EQ(dlg.ApplyProperty(step.eProperty, step.bUseX, step.bUseY, step.bUseZ, step.vValue),
                      step.bChanged);
        }
        // Read after every step, also when no calls are expected, so that stray lines are blamed
        // on the step that made them. The first read also covers the dialog's construction, which
        // must therefore trace nothing.
        EXPECT_EQ(NewTraceLines(), step.trace);
        if (step.check)
            step.check(dlg);
    }
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique.
// "rate -250 clamps to -100" becomes rate__250_clamps_to__100, which the doubled underscores keep
// apart from the row for 250.
std::string ScenarioName(const ::testing::TestParamInfo<Scenario>& info)
{
    std::string strName;
    // The cast in the loop is needed because isalnum is undefined for negative char values.
    for (const char* p = info.param.pszName; *p != '\0'; ++p)
        strName += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return strName;
}

// Makes one test of each row, named like
// Driver/PropertyDriverTest.Scenario/rate_exactly_zero_plays_at_0_1, so a single row can be picked
// with a filter.
INSTANTIATE_TEST_SUITE_P(Driver, PropertyDriverTest, ::testing::ValuesIn(kScenarios), ScenarioName);

}  // namespace
