#pragma once
// Number conversions with the C library's rules in the "C" locale, whatever
// locale the user runs: Qt sets the C library's locale from the environment,
// and a decimal comma would otherwise change what "1.5" reads as and what
// "%lf" writes.
//
// CrtStrtol and CrtStrtod are inline for the plain short numbers of a report
// stream; every other text takes the complete conversion out of line.
#include <bit>
#include <cstdint>
#include <string>

// atol with a 32-bit long: leading white space, optional sign, decimal digits
// up to the first other character; 0 when there are none; clamps on overflow.
int32_t CrtAtol(const char* psz);
// The same, and *ppEnd (when given) points after the digits taken, or at psz
// when there were none.
inline int32_t CrtStrtol(const char* psz, const char** ppEnd);
// atoi: the same rule as CrtAtol.
int CrtAtoi(const char* psz);
// strtod in the "C" locale over decimal numbers only: leading white space,
// optional sign, digits with an optional fraction, optional exponent. The
// rest, from the first character that does not fit, is ignored, so
// hexadecimal, "inf" and "nan" read as 0 ("0x10" is the 0 before the "x").
// *ppEnd (when given) points after the number taken, or at psz when there was
// none. Correctly rounded, bit for bit what strtod gives for the same text.
inline double CrtStrtod(const char* psz, const char** ppEnd = nullptr);
// atof: strtod without the end pointer; 0 when unreadable.
double CrtAtof(const char* psz);
// printf("%lf"): fixed notation, six decimals; an infinity as the largest
// finite number of its sign and NaN as 0, so that the text reads back as
// what it stands for.
std::string CrtFormatLf(double d);

// The complete conversions, for every text.
int32_t CrtStrtolText(const char* psz, const char** ppEnd);
double CrtStrtodText(const char* psz, const char** ppEnd);

namespace crt_detail {
inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The digit's value, or 10 or more for any other byte: one subtraction and
// one comparison per digit in the loops below.
inline unsigned DigitAt(const char* p)
{
    return static_cast<unsigned char>(*p) - unsigned{'0'};
}

// Adds the digits from p on to m (as m * 10 + digit, two at a time, wrapping
// past 19 digits); returns the first byte that is not a digit.
inline const char* TakeDigits(const char* p, uint64_t& m)
{
    for (;;) {
        const unsigned d0 = DigitAt(p);
        if (d0 >= 10)
            return p;
        const unsigned d1 = DigitAt(p + 1);  // p + 1 is at most the text's end
        if (d1 >= 10) {
            m = m * 10 + d0;
            return p + 1;
        }
        m = m * 100 + (d0 * 10 + d1);
        p += 2;
    }
}

// Exact powers of ten as doubles.
inline constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
}

inline int32_t CrtStrtol(const char* psz, const char** ppEnd)
{
    // A sign and one to nine digits cannot overflow. One digit alone, as
    // the tracker and device numbers of a report stream mostly are, is read
    // first. A digit is never a zero byte, so the byte after it is the
    // text's.
    if (psz != nullptr) {
        if (const unsigned d = crt_detail::DigitAt(psz); d < 10 && crt_detail::DigitAt(psz + 1) >= 10) {
            if (ppEnd)
                *ppEnd = psz + 1;
            return static_cast<int32_t>(d);
        }
        const char* p = psz + (*psz == '-' || *psz == '+');
        const char* pDigits = p;
        int32_t n = 0;
        for (unsigned d; (d = crt_detail::DigitAt(p)) < 10 && p - pDigits < 9; ++p)
            n = n * 10 + static_cast<int32_t>(d);
        if (p != pDigits && crt_detail::DigitAt(p) >= 10) {
            if (ppEnd)
                *ppEnd = p;
            return *psz == '-' ? -n : n;
        }
    }
    return CrtStrtolText(psz, ppEnd);
}

inline double CrtStrtod(const char* psz, const char** ppEnd)
{
    // A sign, then up to 15 digits in all with an optional fraction and no
    // exponent: m / 10^k with m < 2^53 and k <= 15, both exact doubles, so
    // the one correctly rounded division is the correctly rounded result.
    if (psz != nullptr) {
        const char* p = psz + (*psz == '-' || *psz == '+');
        const char* pDigits = p;
        uint64_t m = 0;
        p = crt_detail::TakeDigits(p, m);
        int64_t nDigits = p - pDigits;
        int64_t nFraction = 0;
        if (*p == '.') {
            const char* pFraction = ++p;
            p = crt_detail::TakeDigits(p, m);
            nFraction = p - pFraction;
            nDigits += nFraction;
        }
        if (nDigits > 0 && nDigits <= 15 && (static_cast<unsigned char>(*p) | 0x20u) != 'e') {
            if (ppEnd)
                *ppEnd = p;
            // The quotient is not negative, so the sign is one bit to set:
            // no branch on a sign that the stream changes from number to
            // number.
            const double d = static_cast<double>(m) / crt_detail::kPow10[nFraction];
            return std::bit_cast<double>(std::bit_cast<uint64_t>(d) | uint64_t{*psz == '-'} << 63);
        }
    }
    return CrtStrtodText(psz, ppEnd);
}
