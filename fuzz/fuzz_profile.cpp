// Any bytes as an INI file: the profile reader keeps every byte, a write
// reads back, and the settings survive load, save and load again.
#include "CrtNumbers.h"
#include "MediaSettings.h"
#include "PrivateProfile.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

void Check(bool bCondition, const char* pszWhat)
{
    // Aborts rather than asserting, so the checks also hold in builds that define NDEBUG.
    if (!bCondition) {
        std::fprintf(stderr, "check failed: %s\n", pszWhat);
        std::abort();
    }
}

const std::string& FilePath()
{
    // Runs once per process, on the first call, so all inputs share one file. mkdtemp replaces the
    // X's in pattern itself. The folder name is static because an atexit handler can't capture,
    // and it is constructed before the handler is registered, so it still exists when the handler
    // runs.
    static const std::string path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "fuzz_profile.XXXXXX").string();
        Check(mkdtemp(pattern.data()) != nullptr, "temporary folder");
        static const std::string folder = pattern;
        std::atexit([] { std::filesystem::remove_all(folder); });
        return pattern + "/settings.ini";
    }();
    return path;
}

void WriteBytes(const uint8_t* data, size_t size)
{
    // Truncation matters because the file is reused: without it a short input would keep the tail
    // of a longer one.
    std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Check(out.good(), "input written");
}

std::string ReadBytes()
{
    std::ifstream in(FilePath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool SameDouble(double a, double b)
{
    // Any two NaNs count as equal, whatever their bits; otherwise the bytes decide, so 0.0 and
    // -0.0 differ.
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// b is what a becomes when it is written with "%lf" and read again.
bool SameAfterText(double a, double b)
{
    // The text has six decimals, so 0.1234567 is expected back as 0.123457, not as itself.
    return SameDouble(CrtStrtod(CrtFormatLf(a).c_str()), b);
}

// The order of a and b matters when bDoublesThroughText is set: a is the record before saving, b
// the one loaded afterwards. Without the flag the doubles must match exactly.
void CheckSameRecord(const CMediaSettings& a, const CMediaSettings& b, bool bDoublesThroughText)
{
    Check(a.m_bTitleBar == b.m_bTitleBar, "TitleBar");
    Check(a.m_nSocketPort == b.m_nSocketPort, "SocketPort");
    Check(a.m_nServerCount == b.m_nServerCount && a.m_ppszServers == b.m_ppszServers, "servers");
    Check(a.m_bAutoConnect == b.m_bAutoConnect, "AutoConnect");
    Check(a.m_nFileCount == b.m_nFileCount && a.m_ppszFiles == b.m_ppszFiles, "files");
    for (int i = 0; i < kMediaPropertyCount; ++i) {
        const CMediaMatrixRow& ra = a.m_aRows[i];
        const CMediaMatrixRow& rb = b.m_aRows[i];
        Check(ra.m_nServerIndex == rb.m_nServerIndex && ra.m_nDeviceIndex == rb.m_nDeviceIndex, "row indexes");
        Check(ra.m_bUseX == rb.m_bUseX && ra.m_bUseY == rb.m_bUseY && ra.m_bUseZ == rb.m_bUseZ, "row flags");
        auto same = bDoublesThroughText ? SameAfterText : SameDouble;
        Check(same(ra.m_dOffset, rb.m_dOffset) && same(ra.m_dScale, rb.m_dScale), "row numbers");
    }
}

void CheckProfile(const uint8_t* data, size_t size)
{
    // Built from pointer and size, so zero bytes in the input take part in the comparison.
    const std::string input(reinterpret_cast<const char*>(data), size);
    CPrivateProfile profile;
    bool bRead = profile.Read(FilePath().c_str());
    if (!bRead)
        return;
    Check(profile.Text() == input, "an unchanged profile is the file's bytes");

    static const char* const sections[] = {"Veltrane Media", "s", ""};
    static const char* const keys[] = {"TitleBar", "FileCount", "k", ""};
    // Kept small so that ordinary values get cut: of a value of ten characters, seven fit before
    // the terminator, and n must then be 7.
    char buf[8];
    for (const char* pszSection : sections) {
        for (const char* pszKey : keys) {
            std::string whole = ReadProfileString(pszSection, pszKey, "d", FilePath().c_str());
            uint32_t n = GetPrivateProfileStringA(pszSection, pszKey, "d", buf, sizeof buf, FilePath().c_str());
            Check(n < sizeof buf && buf[n] == '\0' && whole.compare(0, n, buf, n) == 0, "buffer is a prefix");
            Check(n == std::min<size_t>(whole.size(), sizeof buf - 1), "buffer count");
        }
    }

    // Writing takes the first bytes of the input as a value: quoted, it reads
    // back whole, from memory and from the file.
    std::string value = input.substr(0, std::min<size_t>(input.size(), 16));
    // When SetString refuses the value, the file stays as it was. Otherwise the value is checked
    // before the commit and again through a fresh profile, which tells an error in the edit from
    // one in the file. After the commit the file no longer holds the input.
    if (profile.SetString("s", "k", CPrivateProfile::Quoted(value))) {
        Check(profile.Find("s", "k") == value, "written value in memory");
        Check(profile.Commit(), "commit");
        CPrivateProfile again;
        Check(again.Read(FilePath().c_str()), "reread");
        Check(again.Find("s", "k") == value, "written value reads back");
        Check(again.Text() == profile.Text(), "file is the committed text");
    }
}

void CheckSettings(const uint8_t* data, size_t size)
{
    // CheckProfile may have committed a changed file, so the input is written afresh.
    WriteBytes(data, size);
    // Long file lists take seconds under the sanitizers and add no new paths.
    CPrivateProfile profile;
    profile.Read(FilePath().c_str());
    // A count that is negative as an int passes this limit and still reaches Load.
    if (static_cast<int>(profile.GetInt("Veltrane Media", "FileCount", 0)) > 256)
        return;
    CMediaSettings first;
    first.Load(FilePath());
    first.Save();
    CMediaSettings second;
    second.Load(FilePath());
    // The first save may round offsets and scales, so this comparison allows for the text form.
    CheckSameRecord(first, second, true);

    // Taken before the second save overwrites the file. The values in second have already been
    // through text, so another round must change nothing: 0.123457 stays 0.123457, and both the
    // record and the file's bytes must be the same.
    const std::string saved = ReadBytes();
    second.Save();
    CMediaSettings third;
    third.Load(FilePath());
    CheckSameRecord(second, third, false);
    Check(ReadBytes() == saved, "saving what was read changes nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // CheckProfile reads the file and compares it with data, so the input must be on disk first.
    WriteBytes(data, size);
    CheckProfile(data, size);
    CheckSettings(data, size);
    return 0;
}
