// The settings record against real INI files in a temporary folder.
#include "EventLog.h"
#include "MediaSettings.h"
#include "PrivateProfile.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The seven values of a row's text, in the order in which the file lists them. As a plain
// aggregate it can be written as a brace list in the tables below. The row's filter and map have
// keys of their own and are not covered.
struct RowData {
    int nServer, nDevice;
    bool bX, bY, bZ;
    double dOffset, dScale;
};

RowData DataOf(const CMediaMatrixRow& row)
{
    return {row.m_nServerIndex, row.m_nDeviceIndex, row.m_bUseX, row.m_bUseY, row.m_bUseZ, row.m_dOffset, row.m_dScale};
}

// Compares field by field, so that a failure names the value that differs. The doubles are
// compared exactly, which works because reading a decimal text has to give the same double as the
// literal in the test.
void ExpectRow(const CMediaMatrixRow& row, const RowData& expected)
{
    RowData actual = DataOf(row);
    EXPECT_EQ(actual.nServer, expected.nServer);
    EXPECT_EQ(actual.nDevice, expected.nDevice);
    EXPECT_EQ(actual.bX, expected.bX);
    EXPECT_EQ(actual.bY, expected.bY);
    EXPECT_EQ(actual.bZ, expected.bZ);
    EXPECT_EQ(actual.dOffset, expected.dOffset);
    EXPECT_EQ(actual.dScale, expected.dScale);
}

// What a row holds when its key is missing from the file. The scale is 1 here, unlike in the zero
// row.
constexpr RowData kDefaultRow = {1, 0, false, false, false, 0.0, 1.0};
// What a row holds when its key is present but empty. Fields that the scan does not reach become
// zero rather than their default, which makes the scale 0 and not 1.
constexpr RowData kZeroRow = {0, 0, false, false, false, 0.0, 0.0};

// Ends each line with CR LF, the last one included, so the result can be compared byte for byte
// with a saved file.
std::string CrlfLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// Each test gets a fresh temporary folder, so no file passes from one test to the next. The path
// behind GetIniPath is a global, however, and does carry over, so a test that depends on it has to
// set it first, by Load or SetIniPath.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    std::string Path() const { return m_dir.filePath("VeltraneMedia.ini").toStdString(); }

    void WriteFile(const std::string& bytes) const
    {
        // Binary mode keeps the line ends as given, and truncation lets a test write the file
        // again in each round of a loop.
        std::ofstream out(Path(), std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good());
    }
    std::string ReadFile() const
    {
        std::ifstream in(Path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Loads a CRLF file holding only the given lines of the settings section.
    void LoadSection(CMediaSettings& settings, std::vector<std::string> lines) const
    {
        // The list was passed by value, so the section header can be put in front without changing
        // the caller's lines.
        lines.insert(lines.begin(), "[Veltrane Media]");
        WriteFile(CrlfLines(lines));
        // Load also remembers the path, so a later Save goes back to this same file.
        settings.Load(Path());
    }

    QTemporaryDir m_dir;
};

// The exact lines that Save writes after loading a missing file, in writing order. The row keys
// start at index 7, which the UTF-16 test relies on. Other tests append keys at the end, where
// they still belong to the settings section.
const std::vector<std::string> kFirstRunFile = {
    "[Veltrane Media]",
    "TitleBar=false",
    "SocketPort=5010",
    "ServerCount=1",
    "Server1=localhost",
    "AutoConnect=true",
    "FileCount=0",
    "File=1,0,0,0,0,0.000000,1.000000",
    "Enable=1,0,0,0,0,0.000000,1.000000",
    "Rate=1,0,0,0,0,0.000000,1.000000",
    "Size=1,0,0,0,0,0.000000,1.000000",
    "Position=1,0,0,0,0,0.000000,1.000000",
    "Blank=1,0,0,0,0,0.000000,1.000000",
    "Volume=1,0,0,0,0,0.000000,1.000000",
    "Balance=1,0,0,0,0,0.000000,1.000000",
    "Mute=1,0,0,0,0,0.000000,1.000000",
};

TEST_F(SettingsTest, MissingFileGivesDefaultsAndSaveWritesTheFirstRunFile)
{
    CMediaSettings settings;
    settings.Load(Path());

    EXPECT_EQ(settings.m_strIniPath, Path());
    // Load passes the path on to the global as well, so code that asks GetIniPath sees the file in
    // use.
    EXPECT_STREQ(GetIniPath(), Path().c_str());
    EXPECT_FALSE(settings.m_bTitleBar);
    EXPECT_EQ(settings.m_nSocketPort, 5010);
    EXPECT_EQ(settings.m_nServerCount, 1);
    EXPECT_EQ(settings.m_ppszServers, std::vector<std::string>{"localhost"});
    EXPECT_TRUE(settings.m_bAutoConnect);
    EXPECT_EQ(settings.m_nFileCount, 0);
    EXPECT_TRUE(settings.m_ppszFiles.empty());
    for (int i = 0; i < kMediaPropertyCount; ++i) {
        SCOPED_TRACE(MediaPropertyName(i));
        ExpectRow(settings.m_aRows[i], kDefaultRow);
    }

    // A missing file still counts as loaded, so Save may create it. That differs from an object on
    // which Load was not called, and from a file that could not be read.
    settings.Save();
    EXPECT_EQ(ReadFile(), CrlfLines(kFirstRunFile));

    // Saving what was read changes no byte.
    CMediaSettings again;
    again.Load(Path());
    again.Save();
    EXPECT_EQ(ReadFile(), CrlfLines(kFirstRunFile));
}

TEST_F(SettingsTest, ForeignFileLoadsAndIsRewrittenWithEverythingElseKept)
{
    // Mixes what a hand-edited file may hold: other sections, comments, keys in another case,
    // blanks around the equals sign, empty values, and numbered keys beyond the counts.
    WriteFile(CrlfLines({
        "; written by hand",
        "[Other]",
        "TitleBar=true",
        "",
        "[veltrane media]",
        "titlebar = Yes",
        "SOCKETPORT=5011",
        "ServerCount=3",
        "server1=tracker.local",
        "Server2=second",
        "Server3=third",
        "; connect by hand",
        "AutoConnect=",
        "FileCount=2",
        "File2=/media/clip two.avi",
        "File5=/media/extra.avi",
        "enable=2,5",
        "Size=1,0,1,0,1,0.5,2",
        "Rate=",
        "",
        "[Last]",
        "x=1",
    }));
    CMediaSettings settings;
    settings.Load(Path());

    EXPECT_TRUE(settings.m_bTitleBar);
    EXPECT_EQ(settings.m_nSocketPort, 5011);
    // The file says 3, but one server is kept and the count is brought in line with the list. The
    // lines for Server2 and Server3 are not read, yet they survive the save below.
    EXPECT_EQ(settings.m_nServerCount, 1);
    EXPECT_EQ(settings.m_ppszServers, std::vector<std::string>{"tracker.local"});
    // An empty value counts as false and does not fall back to the default, which is true for this
    // key.
    EXPECT_FALSE(settings.m_bAutoConnect);
    EXPECT_EQ(settings.m_nFileCount, 2);
    // File1 is missing below the present File2, so its place is filled with an empty entry. File5
    // lies beyond the count of 2 and is not read.
    EXPECT_EQ(settings.m_ppszFiles, (std::vector<std::string>{"", "/media/clip two.avi"}));
    // The row key File is a key of its own, apart from the numbered File2 and File5, and it is
    // missing here.
    ExpectRow(settings.m_aRows[int(MediaProperty::File)], kDefaultRow);
    // Only server and device are given, so the scale ends at 0 rather than at the default of 1.
    ExpectRow(settings.m_aRows[int(MediaProperty::Enable)], {2, 5, false, false, false, 0.0, 0.0});
    ExpectRow(settings.m_aRows[int(MediaProperty::Rate)], kZeroRow);
    ExpectRow(settings.m_aRows[int(MediaProperty::Size)], {1, 0, true, false, true, 0.5, 2.0});
    ExpectRow(settings.m_aRows[int(MediaProperty::Mute)], kDefaultRow);

    settings.Save();
    // Known keys keep their line and their spelling while their value is written in standard form,
    // so "titlebar = Yes" becomes "titlebar=true". Missing keys are added in writing order after
    // the last key of the section, before the blank line that sets off the next one. The TitleBar
    // in [Other] is left alone.
    EXPECT_EQ(ReadFile(), CrlfLines({
                              "; written by hand",
                              "[Other]",
                              "TitleBar=true",
                              "",
                              "[veltrane media]",
                              "titlebar=true",
                              "SOCKETPORT=5011",
                              "ServerCount=1",
                              "server1=tracker.local",
                              "Server2=second",
                              "Server3=third",
                              "; connect by hand",
                              "AutoConnect=false",
                              "FileCount=2",
                              "File2=/media/clip two.avi",
                              "File5=/media/extra.avi",
                              "enable=2,5,0,0,0,0.000000,0.000000",
                              "Size=1,0,1,0,1,0.500000,2.000000",
                              "Rate=0,0,0,0,0,0.000000,0.000000",
                              "File1=",
                              "File=1,0,0,0,0,0.000000,1.000000",
                              "Position=1,0,0,0,0,0.000000,1.000000",
                              "Blank=1,0,0,0,0,0.000000,1.000000",
                              "Volume=1,0,0,0,0,0.000000,1.000000",
                              "Balance=1,0,0,0,0,0.000000,1.000000",
                              "Mute=1,0,0,0,0,0.000000,1.000000",
                              "",
                              "[Last]",
                              "x=1",
                          }));
}

TEST_F(SettingsTest, RowTextIsScannedFieldByFieldUntilOneDoesNotMatch)
{
    // Each text is read from left to right, and the first field that does not fit ends the scan
    // with the rest at zero. In "3 ,4,1,1,1,1,1" the 3 is read, but a blank stands where the comma
    // must follow at once, so the device stays 0 although a 4 comes later. Blanks after a comma
    // are skipped.
    struct {
        const char* pszName;
        const char* pszText;
        RowData expected;
    } const cases[] = {
        {"all seven fields", "1,0,1,0,1,0.5,2", {1, 0, true, false, true, 0.5, 2.0}},
        {"two numbers only", "2,5", {2, 5, false, false, false, 0.0, 0.0}},
        {"empty text", "", kZeroRow},
        {"blanks after commas", " 3, 4, 1, 1, 1, -1.5, 1e3", {3, 4, true, true, true, -1.5, 1000.0}},
        {"blank before a comma stops", "3 ,4,1,1,1,1,1", {3, 0, false, false, false, 0.0, 0.0}},
        {"flags other than 1 count as set", "1,1,7,0,-2,0,1", {1, 1, true, false, true, 0.0, 1.0}},
        {"word in a flag field stops", "1,2,x,1,1,5,5", {1, 2, false, false, false, 0.0, 0.0}},
        {"scale missing", "1,2,0,0,0,0.25", {1, 2, false, false, false, 0.25, 0.0}},
        {"text after the scale ignored", "1,2,0,0,0,1,2xyz", {1, 2, false, false, false, 1.0, 2.0}},
        {"integers beyond the range clamp", "99999999999,-99999999999", {INT_MAX, INT_MIN, false, false, false, 0.0, 0.0}},
        {"sign without digits stops", "1,-,1", {1, 0, false, false, false, 0.0, 0.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CMediaSettings settings;
        LoadSection(settings, {std::string("Volume=") + c.pszText});
        ExpectRow(settings.m_aRows[int(MediaProperty::Volume)], c.expected);
        // Balance has no key in this file, so it must keep its defaults whatever the Volume text
        // holds.
        ExpectRow(settings.m_aRows[int(MediaProperty::Balance)], kDefaultRow);
    }
}

TEST_F(SettingsTest, FlagWords)
{
    // Words match in any case, after surrounding blanks and quotes are removed, and the whole
    // value must match: "yes please" is false. Numbers are not judged by being nonzero, so "2" is
    // false although "1" is true.
    struct {
        const char* pszValue;
        bool bExpected;
    } const cases[] = {
        {"true", true}, {"Yes", true}, {"ON", true}, {"1", true},  {"  TRUE  ", true}, {"\"on\"", true},
        {"y", false},   {"2", false},  {"", false},  {"yes please", false}, {"false", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszValue);
        CMediaSettings settings;
        // The two keys have opposite defaults, false for TitleBar and true for AutoConnect. A
        // value that wrongly fell back to the default would therefore fail on one of them.
        LoadSection(settings, {std::string("TitleBar=") + c.pszValue, std::string("AutoConnect=") + c.pszValue});
        EXPECT_EQ(settings.m_bTitleBar, c.bExpected);
        EXPECT_EQ(settings.m_bAutoConnect, c.bExpected);
    }
}

// The unattended-use and show-output flags are read as flag words but, unlike
// the other keys, only written when the file held them or they are set; a file
// without them is left without them (the first-run and foreign-file tests above).
TEST_F(SettingsTest, OptionalFlagsAreWrittenOnlyWhenHeldOrSet)
{
    struct {
        const char* pszLine;      // the key's line in the file, or null
        bool bSetInMemory;        // set to true between Load and Save
        bool bRead;               // the flag after Load
        const char* pszWritten;   // the key's line after Save, or null
    } const cases[] = {
        {nullptr, false, false, nullptr},
        {"=false", false, false, "=false"},
        {"=Yes", false, true, "=true"},
        {"=", false, false, "=false"},
        {"=off", true, false, "=true"},
        {nullptr, true, false, "=true"},
    };
    // Pointers to members let the same cases run over each flag, so a new optional flag needs one
    // more line here.
    const struct {
        const char* pszKey;
        bool CMediaSettings::*pFlag;
    } flags[] = {
        {"AutoPlay", &CMediaSettings::m_bAutoPlay},
        {"AutoReconnect", &CMediaSettings::m_bAutoReconnect},
        {"PlayerFullscreen", &CMediaSettings::m_bPlayerFullscreen},
        {"HideCursor", &CMediaSettings::m_bHideCursor},
        {"StartMinimized", &CMediaSettings::m_bStartMinimized},
    };
    for (const auto& flag : flags) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(flag.pszKey) + (c.pszLine ? c.pszLine : " missing") +
                         (c.bSetInMemory ? ", set" : ""));
            // Keys other than the flags, so that the section is not empty even in the cases
            // without a flag line.
            std::vector<std::string> lines = {"AutoConnect=true", "FileCount=0"};
            if (c.pszLine != nullptr)
                lines.push_back(flag.pszKey + std::string(c.pszLine));
            CMediaSettings settings;
            LoadSection(settings, lines);
            EXPECT_EQ(settings.*flag.pFlag, c.bRead);
            for (const auto& other : flags) {
                // The flags not under test must stay false, which catches a key that is read into
                // the wrong member.
                if (other.pFlag != flag.pFlag)
                    EXPECT_FALSE(settings.*other.pFlag) << other.pszKey;
            }
            if (c.bSetInMemory)
                settings.*flag.pFlag = true;
            settings.Save();

            const std::string strFile = ReadFile();
            for (const auto& other : flags) {
                // The line break in front and the equals sign behind make this match a whole key,
                // not the same letters inside other text.
                if (other.pFlag != flag.pFlag)
                    EXPECT_EQ(strFile.find(std::string("\n") + other.pszKey + "="), std::string::npos) << strFile;
            }
            if (c.pszWritten == nullptr)
                EXPECT_EQ(strFile.find(flag.pszKey), std::string::npos) << strFile;
            else
                EXPECT_NE(strFile.find("\r\n" + std::string(flag.pszKey) + c.pszWritten + "\r\n"), std::string::npos)
                    << strFile;

            CMediaSettings again;
            again.Load(Path());
            // After the round trip the flag is set if the file held it as true or the test set it
            // in memory. In the "=off" case the second reason applies.
            EXPECT_EQ(again.*flag.pFlag, c.bSetInMemory || c.bRead);
        }
    }
}

// The player's screen: a 1-based number, absent and 0 both the whole desktop,
// written back only when held or set like the flags.
TEST_F(SettingsTest, PlayerScreenIsANumberWrittenOnlyWhenHeldOrSet)
{
    struct {
        const char* pszLine;
        // A separate marker is needed because 0 is itself a valid setting, the whole desktop.
        int nSet;            // set between Load and Save, or -1
        // Negative numbers and text that is no number read as 0. The key was held, so Save writes
        // it back as 0 instead of dropping it.
        int nRead;
        const char* pszWritten;
    } const cases[] = {
        {nullptr, -1, 0, nullptr},
        {"PlayerScreen=2", -1, 2, "PlayerScreen=2"},
        {"PlayerScreen=0", -1, 0, "PlayerScreen=0"},
        {"PlayerScreen=-3", -1, 0, "PlayerScreen=0"},
        {"PlayerScreen=junk", -1, 0, "PlayerScreen=0"},
        {nullptr, 1, 0, "PlayerScreen=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszLine ? c.pszLine : "missing");
        std::vector<std::string> lines = {"FileCount=0"};
        if (c.pszLine != nullptr)
            lines.push_back(c.pszLine);
        CMediaSettings settings;
        LoadSection(settings, lines);
        EXPECT_EQ(settings.m_nPlayerScreen, c.nRead);
        if (c.nSet >= 0)
            settings.m_nPlayerScreen = c.nSet;
        settings.Save();
        const std::string strFile = ReadFile();
        if (c.pszWritten == nullptr)
            EXPECT_EQ(strFile.find("PlayerScreen"), std::string::npos) << strFile;
        else
            EXPECT_NE(strFile.find("\r\n" + std::string(c.pszWritten) + "\r\n"), std::string::npos) << strFile;
    }
}

TEST_F(SettingsTest, FileCountBelowOneMeansNoListAndIsWrittenAsZero)
{
    // The last value is above INT_MAX; its 32 bits taken as a signed int are -294967296, which is
    // below one like "-3". Words and empty text give 0.
    for (const char* pszCount : {"0", "-3", "none", "", "4000000000"}) {
        SCOPED_TRACE(pszCount);
        CMediaSettings settings;
        LoadSection(settings, {std::string("FileCount=") + pszCount, "File1=/kept.avi"});
        EXPECT_EQ(settings.m_nFileCount, 0);
        EXPECT_TRUE(settings.m_ppszFiles.empty());
        settings.Save();
        // The count is corrected, but the File1 line stays where it was, since Save does not
        // remove numbered keys that it has no entry for.
        EXPECT_NE(ReadFile().find("\r\nFileCount=0\r\nFile1=/kept.avi\r\n"), std::string::npos) << ReadFile();
    }
}

// What is read is what is written: a gap inside the list stays an empty
// entry, a count beyond the last key invents none, and no list is longer than
// the cap, read or written.
TEST_F(SettingsTest, FileListReadIsTheListWrittenAndBothAreCapped)
{
    // The list ends at the highest numbered key that is present within the count. A count of 5
    // with File2 as the last key gives two entries, and 2000000000 with File3 gives three, the
    // first two of them empty. A key that is present but empty still counts as an entry.
    const struct {
        const char* pszName;
        std::vector<std::string> lines;
        std::vector<std::string> files;
    } cases[] = {
        {"gap below a present key", {"FileCount=2", "File2=/b.avi"}, {"", "/b.avi"}},
        {"count beyond the last key", {"FileCount=5", "File1=/a.avi", "File2=/b.avi"}, {"/a.avi", "/b.avi"}},
        {"present empty last key kept", {"FileCount=2", "File1=/a.avi", "File2="}, {"/a.avi", ""}},
        {"huge count, one key", {"FileCount=2000000000", "File3=/third.avi"}, {"", "", "/third.avi"}},
        {"huge count, no key", {"FileCount=2000000000"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CMediaSettings settings;
        LoadSection(settings, c.lines);
        EXPECT_EQ(settings.m_ppszFiles, c.files);
        // The member count and the vector have to agree after Load, since Save writes the count
        // next to the entries.
        EXPECT_EQ(settings.m_nFileCount, static_cast<int>(c.files.size()));
        ASSERT_TRUE(settings.Save());
        const std::string text = ReadFile();
        EXPECT_NE(text.find("FileCount=" + std::to_string(c.files.size()) + "\r\n"), std::string::npos) << text;
        // A small file shows that a huge count was not expanded into that many keys.
        EXPECT_LT(text.size(), 2048u);
        CMediaSettings again;
        again.Load(Path());
        EXPECT_EQ(again.m_ppszFiles, c.files);
    }

    // A list longer than the cap (set in memory, as a remote call or Browse
    // would) is written cut to the cap, so the next start reads what was written.
    CMediaSettings settings;
    settings.Load(Path());
    // With a cap of 65536 this makes 100000 entries, so the odd one placed last falls in the part
    // that is cut off.
    settings.m_ppszFiles.assign(static_cast<size_t>(kMaxFileCount) + 34464, "/f.avi");
    settings.m_ppszFiles.back() = "/last.avi";
    settings.m_nFileCount = static_cast<int>(settings.m_ppszFiles.size());
    ASSERT_TRUE(settings.Save());
    // Save shortens the list in memory too, not just in the file. Otherwise the comparison with
    // the loaded list below would fail, and the running program would hold entries that are gone
    // after a restart.
    EXPECT_EQ(settings.m_nFileCount, kMaxFileCount);
    CMediaSettings loaded;
    loaded.Load(Path());
    EXPECT_EQ(loaded.m_nFileCount, kMaxFileCount);
    EXPECT_EQ(loaded.m_ppszFiles, settings.m_ppszFiles);
    EXPECT_NE(ReadFile().find("FileCount=65536\r\n"), std::string::npos);
}

// A file beyond the size of any settings file (a wrong file named, or a
// planted one) reads as defaults and is never rewritten, with the reason.
TEST_F(SettingsTest, FileBeyondTheSizeLimitIsLeftAsItIs)
{
    // The first lines are valid settings, and the padding alone already has the size of the limit,
    // so the total is beyond it. TitleBar staying false shows that not even the readable start is
    // used.
    const std::string bytes = CrlfLines({"[Veltrane Media]", "TitleBar=true"}) + std::string(kMaxProfileBytes, 'x');
    WriteFile(bytes);
    CMediaSettings settings;
    settings.Load(Path());
    EXPECT_FALSE(settings.m_bTitleBar);
    std::string strForeseen, strError;
    // CanSave gives the reason without trying to write, and Save must refuse with the same text,
    // so a warning shown beforehand matches the later error.
    EXPECT_FALSE(settings.CanSave(&strForeseen));
    EXPECT_FALSE(settings.Save(&strError));
    EXPECT_EQ(strError, strForeseen);
    EXPECT_NE(strError.find("larger than 16 MB"), std::string::npos) << strError;
    EXPECT_EQ(ReadFile().size(), bytes.size());
}

TEST_F(SettingsTest, LongAndOddValuesRoundTripWhole)
{
    CMediaSettings settings;
    settings.Load(Path());
    settings.m_ppszServers[0] = std::string(3000, 's');
    settings.m_nFileCount = 4;
    // A leading blank or a pair of quotes would be stripped when the value is read, so Save has to
    // write these names in a form that brings them back unchanged. The empty last name must also
    // survive as an entry.
    settings.m_ppszFiles = {std::string(1000, 'f') + ".avi", " leading blank.avi", "\"quoted\"", ""};
    settings.m_aRows[int(MediaProperty::Rate)].m_dScale = 1e300;  // a row text far beyond 262 characters
    // Row numbers are written with six decimals. This offset fits as -0.125000 and so comes back
    // exactly.
    settings.m_aRows[int(MediaProperty::Rate)].m_dOffset = -0.125;
    settings.m_nSocketPort = -1;
    settings.Save();

    CMediaSettings loaded;
    loaded.Load(Path());
    EXPECT_EQ(loaded.m_ppszServers, settings.m_ppszServers);
    EXPECT_EQ(loaded.m_nFileCount, 4);
    EXPECT_EQ(loaded.m_ppszFiles, settings.m_ppszFiles);
    EXPECT_EQ(loaded.m_aRows[int(MediaProperty::Rate)].m_dScale, 1e300);
    EXPECT_EQ(loaded.m_aRows[int(MediaProperty::Rate)].m_dOffset, -0.125);
    // The port is written as an unsigned 32-bit number: -1 becomes 4294967295, and reading turns
    // the same bits back into -1.
    EXPECT_NE(ReadFile().find("\r\nSocketPort=4294967295\r\n"), std::string::npos);
    EXPECT_EQ(loaded.m_nSocketPort, -1);
}

TEST_F(SettingsTest, FileNameWithLineBreakCannotInjectKeys)
{
    CMediaSettings settings;
    settings.Load(Path());
    settings.m_nFileCount = 2;
    // Written as it stands, the first name would end its line early and put "Server1=evil" on a
    // line of its own, where the next Load would take it for a key.
    settings.m_ppszFiles = {"/a\r\nServer1=evil", "/ok.avi"};
    settings.Save();

    CMediaSettings loaded;
    loaded.Load(Path());
    EXPECT_EQ(loaded.m_ppszServers, std::vector<std::string>{"localhost"});
    // The name is dropped whole, not cut at the line break, but its place stays as an empty entry
    // so that the second name keeps its number.
    EXPECT_EQ(loaded.m_ppszFiles, (std::vector<std::string>{"", "/ok.avi"}));
    EXPECT_EQ(ReadFile().find("evil"), std::string::npos);
}

TEST_F(SettingsTest, NumbersIgnoreTheUsersLocale)
{
    // German number format uses a comma as the decimal sign, which is also the separator of the
    // row fields. Reading by locale would stop at the point in "0.5", and writing by locale would
    // split a number into two fields.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is not installed";
    CMediaSettings settings;
    LoadSection(settings, {"Size=1,0,1,0,1,0.5,2.25"});
    settings.m_aRows[int(MediaProperty::Volume)].m_dOffset = -1234.5;
    settings.Save();
    std::string text = ReadFile();
    // The locale belongs to the whole process, so it is set back before the checks and later tests
    // do not inherit it. Load and Save have both run under the German one by now.
    std::setlocale(LC_ALL, "C");

    ExpectRow(settings.m_aRows[int(MediaProperty::Size)], {1, 0, true, false, true, 0.5, 2.25});
    EXPECT_NE(text.find("\nSize=1,0,1,0,1,0.500000,2.250000\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nVolume=1,0,0,0,0,-1234.500000,1.000000\r\n"), std::string::npos) << text;
}

TEST_F(SettingsTest, EmptyPathMeansTheFileInTheCurrentFolder)
{
    QString previous = QDir::currentPath();
    // The default path is relative, so the current folder decides which file is used. It is a
    // process-wide setting and is put back right after the save.
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    CMediaSettings settings;
    settings.Load("");
    settings.Save();
    QDir::setCurrent(previous);

    // The stored path stays relative. A program that changed its current folder between Load and
    // Save would therefore write to another place.
    EXPECT_EQ(settings.m_strIniPath, "./VeltraneMedia.ini");
    EXPECT_STREQ(GetIniPath(), "./VeltraneMedia.ini");
    EXPECT_EQ(ReadFile(), CrlfLines(kFirstRunFile));
}

TEST_F(SettingsTest, IniPathIsAnOwnedCopy)
{
    // The global owns its text, which was allocated with new[]. It has to be set to null after the
    // delete, or the next SetIniPath would release it a second time.
    delete[] g_pszIniPath;
    g_pszIniPath = nullptr;
    // With no path stored the answer is a fixed name, which is not the one that Load uses for an
    // empty path.
    EXPECT_STREQ(GetIniPath(), "./Veltrane.ini");

    std::string path = "/some/where.ini";
    const char* pszStored = SetIniPath(path.c_str());
    // Changing the caller's string afterwards must not show through, so SetIniPath has to copy the
    // characters and not keep the pointer.
    path.assign("changed");
    EXPECT_STREQ(pszStored, "/some/where.ini");
    // Here the argument points to the text that is about to be replaced. The copy must be made
    // before the old buffer is released, or it would read freed memory.
    EXPECT_STREQ(SetIniPath(GetIniPath()), "/some/where.ini");  // storing the stored path itself
    // A null path takes the setting back to the fallback name, and the return value is that name
    // rather than null.
    EXPECT_STREQ(SetIniPath(nullptr), "./Veltrane.ini");
    EXPECT_STREQ(GetIniPath(), "./Veltrane.ini");
}

TEST_F(SettingsTest, SaveWritesNothingItDidNotRead)
{
    // Never loaded: the user's file is not overwritten with defaults.
    WriteFile("[Veltrane Media]\r\nTitleBar=true\r\n");
    // Naming a file is not enough to allow a save. The object itself must have gone through Load,
    // otherwise its defaults would replace the settings of the user.
    SetIniPath(Path().c_str());
    CMediaSettings settings;
    settings.Save();
    EXPECT_EQ(ReadFile(), "[Veltrane Media]\r\nTitleBar=true\r\n");

    // Loaded from a file that could not be read (UTF-16 cut inside a
    // character): defaults, and the file stays, which Save reports.
    const std::string utf16("\xFF\xFE[\0V\0]\0\n", 9);
    WriteFile(utf16);
    settings.Load(Path());
    // The failed read leaves this object at its defaults, where AutoConnect is true, and marks it
    // as not to be saved.
    EXPECT_TRUE(settings.m_bAutoConnect);
    std::string strError;
    EXPECT_FALSE(settings.Save(&strError));
    EXPECT_EQ(strError, "the file could not be read, so it was left as it is");
    EXPECT_EQ(ReadFile(), utf16);
}

// Notepad's "Unicode": UTF-16 LE with a byte order mark and CRLF.
TEST_F(SettingsTest, WindowsUnicodeFileIsReadAndWrittenBackAsUnicode)
{
    // Builds the expected bytes by hand: the byte order mark FF FE, then the low byte of each
    // 16-bit unit before its high byte.
    auto utf16 = [](std::u16string_view text) {
        std::string out = "\xFF\xFE";
        for (char16_t c : text) {
            out += static_cast<char>(c & 0xFF);
            out += static_cast<char>(c >> 8);
        }
        return out;
    };
    WriteFile(utf16(u"[Veltrane Media]\r\nSocketPort=6000\r\nServer1=b\u00fchne-pc\r\nAutoConnect=false\r\n"));
    CMediaSettings settings;
    settings.Load(Path());
    EXPECT_EQ(settings.m_nSocketPort, 6000);
    // Values are held as UTF-8 in memory whatever the file's encoding, so the one unit 00FC of the
    // file becomes the two bytes C3 BC.
    EXPECT_EQ(settings.m_ppszServers, std::vector<std::string>{"b\xC3\xBChne-pc"});
    EXPECT_FALSE(settings.m_bAutoConnect);

    settings.m_nSocketPort = 6001;
    ASSERT_TRUE(settings.Save());
    // Keys the file had stay where they were; the others follow them.
    std::string expected = CrlfLines({"[Veltrane Media]", "SocketPort=6001", "Server1=b\u00fchne-pc", "AutoConnect=false",
                          "TitleBar=false", "ServerCount=1", "FileCount=0"});
    // The lines before index 7 are listed above in the order that this file gives them. The row
    // keys, none of which the file had, follow in their usual order.
    for (size_t i = 7; i < kFirstRunFile.size(); ++i)
        expected += kFirstRunFile[i] + "\r\n";
    // The whole file is compared, so a byte order mark that is lost or a line written in another
    // encoding would fail.
    EXPECT_EQ(ReadFile(), utf16(QString::fromStdString(expected).toStdU16String()));
}

// A settings file copied from Windows keeps the case it was given there.
TEST_F(SettingsTest, DefaultFileIsFoundInAnyCaseANamedOneAsNamed)
{
    const QString strPrevious = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before Load reads it.
    std::ofstream(m_dir.filePath("VELTRANEMEDIA.INI").toStdString(), std::ios::binary)
        << "[Veltrane Media]\r\nSocketPort=6000\r\n";

    CMediaSettings settings;
    settings.Load("");
    // The spelling found in the folder becomes the stored path, so Save updates that file and does
    // not create a second one beside it.
    EXPECT_EQ(settings.m_strIniPath, "./VELTRANEMEDIA.INI");
    EXPECT_EQ(settings.m_nSocketPort, 6000);
    ASSERT_TRUE(settings.Save());

    // A file named on the command line is that file, whatever else is there.
    CMediaSettings named;
    // This name differs from the existing file in case alone, and no such file exists yet, so the
    // defaults apply and the port is 5010. The test needs a file system that tells upper and lower
    // case apart.
    named.Load("./veltranemedia.ini");
    EXPECT_EQ(named.m_nSocketPort, 5010);
    ASSERT_TRUE(named.Save());

    QDir::setCurrent(strPrevious);
    // Hidden files are listed too, so a temporary file left behind by a save would also make this
    // fail.
    QStringList entries = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    EXPECT_EQ(entries, (QStringList{"VELTRANEMEDIA.INI", "veltranemedia.ini"}));
    std::ifstream in(m_dir.filePath("VELTRANEMEDIA.INI").toStdString(), std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first file keeps its port of 6000, which shows that saving the second object did not
    // touch it.
    EXPECT_NE(written.find("SocketPort=6000\r\nTitleBar=false\r\n"), std::string::npos) << written;
}

TEST_F(SettingsTest, FontIsEightPoints)
{
    CMediaSettings settings;
    // Constructing or loading the settings creates no font; the handle stays null until InitFont
    // is called.
    EXPECT_EQ(settings.m_font.GetSafeHandle(), nullptr);
    settings.InitFont();
    ASSERT_NE(settings.m_font.GetSafeHandle(), nullptr);
    EXPECT_DOUBLE_EQ(settings.m_font.GetSafeHandle()->pointSizeF(), 8.0);
}

}  // namespace

// Checks the optional filter key of a row, whose absence has to stay distinct from a key that
// holds zeros. This is a plain test without the fixture, so it sets up its own folder and its own
// small read and write helpers.
TEST(SettingsShapingTest, FilterKeysAreReadAndWrittenOnlyWhenHeldOrSet)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string strPath = dir.filePath("VeltraneMedia.ini").toStdString();
    const auto write = [&](const std::string& strText) {
        std::ofstream(strPath, std::ios::binary | std::ios::trunc) << strText;
    };
    const auto read = [&] {
        std::ifstream in(strPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };

    // Without the keys nothing changes: every row unshaped, no key written.
    write(CrlfLines(kFirstRunFile));
    {
        CMediaSettings settings;
        settings.Load(strPath);
        for (const CMediaMatrixRow& row : settings.m_aRows)
            EXPECT_FALSE(row.m_shaping.has_value());
        settings.Save();
        EXPECT_EQ(read(), CrlfLines(kFirstRunFile));
    }

    // Held keys round trip, an odd one as what it reads as; a key set in memory is added.
    std::vector<std::string> lines = kFirstRunFile;
    lines.push_back("PositionFilter=1.0,0.007,0");
    // Case, blanks and quotes all differ from the standard form. The spelling of the key is kept
    // on saving, while the value is written without quotes.
    lines.push_back("fileFILTER = \"0,0,0.2\"");
    lines.push_back("MuteFilter=junk");
    write(CrlfLines(lines));
    {
        CMediaSettings settings;
        settings.Load(strPath);
        // Reading an empty optional through * is undefined, so the presence is asserted first.
        ASSERT_TRUE(settings.m_aRows[int(MediaProperty::Position)].m_shaping.has_value());
        EXPECT_EQ(*settings.m_aRows[int(MediaProperty::Position)].m_shaping, (ShapingParameters{1.0, 0.007, 0.0}));
        EXPECT_EQ(*settings.m_aRows[int(MediaProperty::File)].m_shaping, (ShapingParameters{0.0, 0.0, 0.2}));
        // Text that cannot be read gives three zeros, but the key still counts as held. It is
        // therefore written back as "0,0,0" and does not vanish.
        EXPECT_EQ(*settings.m_aRows[int(MediaProperty::Mute)].m_shaping, ShapingParameters{});
        EXPECT_FALSE(settings.m_aRows[int(MediaProperty::Size)].m_shaping.has_value());
        settings.m_aRows[int(MediaProperty::Volume)].m_shaping = ShapingParameters{2.5, 0.5, 30.0};
        settings.Save();
    }
    const std::string strSaved = read();
    // Filter numbers are written in short form, so 1.0 becomes 1 and 0.007 stays as it is, unlike
    // the six decimals of the row keys.
    for (const char* pszLine : {"\r\nPositionFilter=1,0.007,0\r\n", "\r\nfileFILTER=0,0,0.2\r\n", "\r\nMuteFilter=0,0,0\r\n",
                                "\r\nVolumeFilter=2.5,0.5,30\r\n"})
        EXPECT_NE(strSaved.find(pszLine), std::string::npos) << pszLine << " in\n" << strSaved;
    for (const char* pszKey : {"SizeFilter", "RateFilter", "EnableFilter", "BlankFilter", "BalanceFilter"})
        EXPECT_EQ(strSaved.find(pszKey), std::string::npos) << pszKey;

    CMediaSettings again;
    again.Load(strPath);
    EXPECT_EQ(*again.m_aRows[int(MediaProperty::Volume)].m_shaping, (ShapingParameters{2.5, 0.5, 30.0}));
    EXPECT_EQ(*again.m_aRows[int(MediaProperty::Position)].m_shaping, (ShapingParameters{1.0, 0.007, 0.0}));
    again.Save();
    EXPECT_EQ(read(), strSaved) << "saving what was read changes no byte";
}

// The text below already has the form that Save writes, so any difference must come from the line
// ends, the comment, the foreign section or an added key. It has LF line ends throughout, and Save
// must not turn them into CR LF.
TEST(SettingsMapTest, FileWithoutTheKeyIsWrittenBackByteForByte)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string strPath = dir.filePath("VeltraneMedia.ini").toStdString();
    // LF line ends, comments, another section, a filter key, rows as written.
    const std::string strFile =
        "; hall 2\n[Other]\nPositionMap=X:0,1,0,1\n\n[Veltrane Media]\nTitleBar=true\nSocketPort=5011\nServerCount=1\n"
        "Server1=tracker.local\nAutoConnect=false\nFileCount=1\nFile1=/srv/a.webm\n"
        "File=1,1,1,0,0,0.000000,0.300000\nEnable=1,0,0,0,0,0.000000,1.000000\nRate=1,0,0,0,0,0.000000,1.000000\n"
        "Size=1,0,0,0,0,0.000000,1.000000\nPosition=1,2,1,1,0,220.000000,120.000000\nPositionFilter=1,0.007,0\n"
        "Blank=1,0,0,0,0,0.000000,1.000000\nVolume=1,0,0,0,0,0.000000,1.000000\nBalance=1,0,0,0,0,0.000000,1.000000\n"
        "Mute=1,0,0,0,0,0.000000,1.000000\n";
    std::ofstream(strPath, std::ios::binary | std::ios::trunc) << strFile;
    CMediaSettings settings;
    settings.Load(strPath);
    // The file does hold a PositionMap, but under [Other]. A search that ignored sections would
    // give that map to the Position row.
    for (const CMediaMatrixRow& row : settings.m_aRows) {
        EXPECT_FALSE(row.m_strMap.has_value());
        EXPECT_TRUE(row.m_map.IsEmpty()) << "another section's key is not the row's";
    }
    ASSERT_TRUE(settings.Save());
    std::ifstream in(strPath, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), strFile);
}

TEST(SettingsMapTest, KeysHeldAreKeptAsTheyStandAndKeysSetAreAdded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string strPath = dir.filePath("VeltraneMedia.ini").toStdString();
    const auto read = [&] {
        std::ifstream in(strPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    std::vector<std::string> lines = kFirstRunFile;
    // One part in the middle is not valid. The parts on either side of it must still take effect,
    // and the text must be kept with the bad part in it.
    lines.push_back("positionMAP=X:-2,2,0,1920,clamp;Q:1;Y:0,3,1080,0,clamp");
    lines.push_back("VolumeMap=");
    // Gamma must be above 0, and a part with a wrong option is left out as a whole, so the Y axis
    // gets no map at all.
    lines.push_back("RateMap=Y:0,1,0,1,gamma:0");
    // Four bad parts before a good one, the first of them very long, to test how the log message
    // is shortened.
    lines.push_back("MuteMap=" + std::string(300, 'W') + ";a;b;c;X:0,1,0,1");
    std::ofstream(strPath, std::ios::binary | std::ios::trunc) << CrlfLines(lines);

    // The log is shared by the whole process, so it is emptied first and the count of three below
    // covers this Load alone.
    ClearLog();
    CMediaSettings settings;
    settings.Load(strPath);
    const CMediaMatrixRow& position = settings.m_aRows[int(MediaProperty::Position)];
    ASSERT_TRUE(position.m_map.axes[0] && position.m_map.axes[1]);
    EXPECT_EQ(position.m_map.axes[0]->dOut1, 1920.0);
    EXPECT_TRUE(position.m_map.axes[1]->bClamp);
    EXPECT_FALSE(position.m_map.axes[2]);
    // An empty key gives an empty map without a complaint in the log.
    EXPECT_TRUE(settings.m_aRows[int(MediaProperty::Volume)].m_map.IsEmpty());
    EXPECT_TRUE(settings.m_aRows[int(MediaProperty::Rate)].m_map.IsEmpty());
    EXPECT_TRUE(settings.m_aRows[int(MediaProperty::Mute)].m_map.axes[0].has_value());
    // One line per key with parts left out, naming the key and the parts.
    std::vector<std::string> logged;
    for (const LogEntry& entry : LogSnapshot())
        logged.push_back(entry.text);
    ASSERT_EQ(logged.size(), 3u);
    // Messages come in row order, which puts Rate ahead of Position although the file lists them
    // the other way round. The key is named in its standard spelling, not as "positionMAP".
    EXPECT_EQ(logged[0], "RateMap: part ignored: \"Y:0,1,0,1,gamma:0\" (gamma needs a number above 0)");
    EXPECT_EQ(logged[1], "PositionMap: part ignored: \"Q:1\" (it must start with X:, Y: or Z:)");
    // The long part is cut to 60 characters, and the message spells out three of the four parts
    // and counts the rest. This keeps a damaged file from flooding the log.
    EXPECT_EQ(logged[2], "MuteMap: 4 parts ignored: \"" + std::string(60, 'W') +
                             "...\" (it must start with X:, Y: or Z:); \"a\" (it must start with X:, Y: or Z:); "
                             "\"b\" (it must start with X:, Y: or Z:); and 1 more");

    // SetMapText keeps the text for Save and also parses it, so the map in memory can be compared
    // with the reloaded one below without another Load.
    settings.m_aRows[int(MediaProperty::Size)].SetMapText("X:0,1,0,640;Y:0,1,0,480");
    ASSERT_TRUE(settings.Save());
    const std::string strSaved = read();
    // What was read stands as it was, the bad parts too; what was set is added.
    for (const char* pszLine : {"\r\npositionMAP=X:-2,2,0,1920,clamp;Q:1;Y:0,3,1080,0,clamp\r\n", "\r\nVolumeMap=\r\n",
                                "\r\nRateMap=Y:0,1,0,1,gamma:0\r\n", "\r\nSizeMap=X:0,1,0,640;Y:0,1,0,480\r\n"})
        EXPECT_NE(strSaved.find(pszLine), std::string::npos) << pszLine << " in\n" << strSaved;
    for (const char* pszKey : {"FileMap", "EnableMap", "BlankMap", "BalanceMap"})
        EXPECT_EQ(strSaved.find(pszKey), std::string::npos) << pszKey;

    CMediaSettings again;
    again.Load(strPath);
    EXPECT_EQ(again.m_aRows[int(MediaProperty::Size)].m_map, settings.m_aRows[int(MediaProperty::Size)].m_map);
    // The reference still points into the rows of the first settings object, which has to stay
    // alive up to here.
    EXPECT_EQ(again.m_aRows[int(MediaProperty::Position)].m_map, position.m_map);
    ASSERT_TRUE(again.Save());
    EXPECT_EQ(read(), strSaved) << "saving what was read changes no byte";
}
