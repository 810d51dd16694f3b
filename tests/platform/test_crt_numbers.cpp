// Number conversions: bit for bit what the C library gives in the C locale
// for decimal text, on a table of hard cases and on random text, and the same
// under a locale with a decimal comma. The C library's other forms
// (hexadecimal, infinities, NaN) are no numbers here.
#include "CrtNumbers.h"

#include <gtest/gtest.h>

#include <limits>

#include <bit>
#include <climits>
#include <cmath>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <random>
#include <string>

namespace {
locale_t CLocale()
{
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Compares value bits (the sign of zero included) and the end with strtod
// reading the text only up to its first character that no decimal number
// has, so hexadecimal, "inf" and "nan" never reach it.
void ExpectSameAsStrtod(const std::string& str)
{
    const std::string strDecimal = str.substr(0, str.find_first_not_of(" \t\n\v\f\r+-.0123456789eE"));
    char* pRefEnd = nullptr;
    const double dRef = strtod_l(strDecimal.c_str(), &pRefEnd, CLocale());
    const char* pEnd = nullptr;
    const double d = CrtStrtod(str.c_str(), &pEnd);
    EXPECT_EQ(std::bit_cast<uint64_t>(d), std::bit_cast<uint64_t>(dRef)) << '"' << str << "\" gives " << d
                                                                           << ", strtod " << dRef;
    EXPECT_EQ(pEnd - str.c_str(), pRefEnd - strDecimal.c_str()) << '"' << str << '"';
    EXPECT_EQ(std::bit_cast<uint64_t>(CrtAtof(str.c_str())), std::bit_cast<uint64_t>(dRef)) << '"' << str << '"';
}

TEST(CrtNumbers, StrtodTable)
{
    const char* const table[] = {
        // no number
        "", " ", "+", "-", ".", "-.", "e5", ".e5", "abc", "+-1", " \t\n\v\f\r",
        // plain decimals
        "0", "-0", "+0", "0.0", "-0.0", "00", "1", "-1", "1.", ".5", "-.5", "1.5", "0.1", "0.3", "123.456",
        "-12.5", "  \t\n 7.25", "1.5,2", "1.5]", "2.9", "1 2", "007.50", "0.000001", "-999999.999",
        // exponents, complete and cut short
        "1e5", "1E5", "1e+5", "1e-5", "1e", "1e+", "1e-", "1ex", "1.5e3x", "2.5E-3", "1e22", "1e23", "1e-22",
        "1e-23", "123e-20", "0e999999", "-0e-999999", "1e0000000000000000000000000005",
        // at the edges of the fast range
        "9007199254740992", "9007199254740993", "9007199254740991.5", "123456789012345", "1234567890123456789",
        "12345678901234567890", "0.1234567890123456789", "1.00000000000000000000000000001",
        "00000000000000000000000000000000001.5", "0.00000000000000000000000000000000001",
        "179769313486231570000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "000000000000000000000000000000000000000000",
        "2.2250738585072014e-308", "2.2250738585072011e-308", "4.9e-324", "2.4e-324", "1e-400", "1.7976931348623157e308",
        "1.7976931348623159e308", "1e400", "-1e400", "0.5000000000000000277555756156289135105907917022705078125",
        "9007199254740993.0000000000000000000001",
        // the bytes on either side of the digits, and above 0x7F, end a number
        "1/", "1:", "12.5/", "12.5:", "1\xB9", "-1.5\xFF", "\xB1", "-0.000", "7.0E", "7.0\xC5",
        // the C library's other forms
        "0x10", "-0x1.8p1", "0X1P-3", "0x", "0xg", "00x10", "inf", "-INF", "infinity", "infinit", "nan", "-nan",
        "NAN(123)", "nan(", "in", "n",
    };
    for (const char* psz : table)
        ExpectSameAsStrtod(psz);
}

// Decimal text of every shape the fast path has to judge, and text made of
// the characters that matter to the syntax.
TEST(CrtNumbers, StrtodRandomText)
{
    std::mt19937_64 rng(20240611);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
    const std::string digits = "0123456789";
    for (int i = 0; i < 200000; ++i) {
        std::string str;
        if (pick(8) == 0)
            str += std::string(static_cast<size_t>(pick(3)), " \t\n"[pick(3)]);
        if (pick(3) == 0)
            str += "+-"[pick(2)];
        if (pick(4) == 0)
            str += std::string(static_cast<size_t>(pick(4)), '0');
        for (int n = pick(20); n > 0; --n)
            str += digits[static_cast<size_t>(pick(10))];
        if (pick(3) != 0) {
            str += '.';
            for (int n = pick(20); n > 0; --n)
                str += digits[static_cast<size_t>(pick(10))];
        }
        if (pick(3) == 0) {
            str += "eE"[pick(2)];
            if (pick(2) == 0)
                str += "+-"[pick(2)];
            for (int n = pick(4); n > 0; --n)
                str += digits[static_cast<size_t>(pick(pick(4) == 0 ? 10 : 4))];
        }
        if (pick(4) == 0)
            str += ",]x.e"[pick(5)];
        ExpectSameAsStrtod(str);
        if (HasFailure())
            return;
    }
    const std::string alphabet = "0123456789..eE+- xXpPinfaINFA()";
    for (int i = 0; i < 100000; ++i) {
        std::string str;
        for (int n = 1 + pick(12); n > 0; --n)
            str += alphabet[static_cast<size_t>(pick(static_cast<int>(alphabet.size())))];
        ExpectSameAsStrtod(str);
        if (HasFailure())
            return;
    }
}

// What the C library would read as hexadecimal, infinity or NaN: the decimal
// reading of the text, which stops at the first letter.
TEST(CrtNumbers, OnlyDecimalNumbers)
{
    const struct {
        const char* text;
        double expected;
        int nEnd;
    } table[] = {
        {"0x10", 0.0, 1}, {"-0x1.8p1", -0.0, 2}, {"0X1P-3", 0.0, 1}, {"  0xff", 0.0, 3}, {"inf", 0.0, 0},
        {"-INF", 0.0, 0}, {"infinity", 0.0, 0}, {"nan", 0.0, 0}, {"NAN(123)", 0.0, 0}, {"1.5nan", 1.5, 3},
        {"2e3inf", 2000.0, 3}, {"1e400", HUGE_VAL, 5}, {"-1e400", -HUGE_VAL, 6},
    };
    for (const auto& row : table) {
        const char* pEnd = nullptr;
        const double d = CrtStrtod(row.text, &pEnd);
        EXPECT_EQ(std::bit_cast<uint64_t>(d), std::bit_cast<uint64_t>(row.expected)) << '"' << row.text << "\" gives " << d;
        EXPECT_EQ(pEnd - row.text, row.nEnd) << '"' << row.text << '"';
        EXPECT_EQ(std::bit_cast<uint64_t>(CrtAtof(row.text)), std::bit_cast<uint64_t>(row.expected)) << row.text;
    }
}

TEST(CrtNumbers, Atol)
{
    const struct {
        const char* text;
        int32_t expected;
    } table[] = {
        {"", 0}, {"abc", 0}, {"-", 0}, {"- 1", 0}, {"2.9", 2}, {"-2.9", -2}, {"  \t\n+17x", 17}, {"-12abc", -12},
        {"007", 7}, {"1e3", 1}, {"0x10", 0}, {"2147483647", INT32_MAX}, {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN}, {"-2147483649", INT32_MIN}, {"99999999999999999999999", INT32_MAX},
        {"-99999999999999999999999", INT32_MIN},
    };
    for (const auto& row : table) {
        EXPECT_EQ(CrtAtol(row.text), row.expected) << '"' << row.text << '"';
        EXPECT_EQ(CrtAtoi(row.text), row.expected) << '"' << row.text << '"';
    }
    EXPECT_EQ(CrtAtol(nullptr), 0);
    EXPECT_EQ(CrtAtof(nullptr), 0.0);
}

// Where CrtStrtol stops: after the digits, or at the start when there are
// none; nine digits are read inline, more by the complete conversion.
TEST(CrtNumbers, StrtolEnd)
{
    const struct {
        const char* text;
        int32_t expected;
        int nEnd;
    } table[] = {
        {"", 0, 0}, {"+", 0, 0}, {"-x", 0, 0}, {" \t", 0, 0}, {"5,", 5, 1}, {"-5]", -5, 2}, {"+0", 0, 2},
        {"  12 3", 12, 4}, {"123456789,", 123456789, 9}, {"-1234567890,", -1234567890, 11},
        {"2147483648]", INT32_MAX, 10}, {"0000000000007x", 7, 13}, {"1.5", 1, 1}, {"7/", 7, 1}, {"7:", 7, 1},
        {"-7\xB7", -7, 2}, {"\xB7", 0, 0},
    };
    for (const auto& row : table) {
        const char* pEnd = nullptr;
        EXPECT_EQ(CrtStrtol(row.text, &pEnd), row.expected) << '"' << row.text << '"';
        EXPECT_EQ(pEnd - row.text, row.nEnd) << '"' << row.text << '"';
    }
}

// Both ways through the conversion: short decimals and long ones that take
// the complete path.
TEST(CrtNumbers, IgnoreTheUserLocale)
{
    const std::string strOld = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "locale de_DE.UTF-8 missing";
    EXPECT_EQ(std::atof("1.5"), 1.0) << "the locale does not use a decimal comma";
    const double dShort = CrtAtof("1.5");
    const double dLong = CrtAtof("1.2345678901234567890123");
    const double dStrtod = CrtStrtod("-2.5e-1x");
    const std::string strFormatted = CrtFormatLf(1.5);
    std::setlocale(LC_ALL, strOld.c_str());

    EXPECT_EQ(dShort, 1.5);
    EXPECT_EQ(dLong, 1.2345678901234567890123);
    EXPECT_EQ(dStrtod, -0.25);
    EXPECT_EQ(strFormatted, "1.500000");
}
}

// A row's number beyond the range reads as an infinity; written, it must
// read back as itself, not as the 0 that "inf" reads as.
TEST(CrtNumbers, FormattedTextReadsBackAsWhatItStandsFor)
{
    const double dMax = std::numeric_limits<double>::max();
    const struct {
        double dValue;
        double dReadBack;
    } cases[] = {{CrtStrtod("1e310"), dMax}, {-std::numeric_limits<double>::infinity(), -dMax},
                 {std::numeric_limits<double>::quiet_NaN(), 0.0}, {dMax, dMax}, {-0.5, -0.5}};
    for (const auto& c : cases) {
        const std::string strText = CrtFormatLf(c.dValue);
        SCOPED_TRACE(strText);
        EXPECT_EQ(CrtStrtod(strText.c_str()), c.dReadBack);
        EXPECT_EQ(CrtFormatLf(CrtStrtod(strText.c_str())), strText);
    }
}
