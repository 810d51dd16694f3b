#include "CrtNumbers.h"

#include <charconv>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace {
locale_t CLocale()
{
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

bool IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
}

int32_t CrtAtol(const char* psz)
{
    if (psz == nullptr)
        return 0;
    while (IsSpace(*psz))
        ++psz;
    bool bNegative = false;
    if (*psz == '+' || *psz == '-')
        bNegative = *psz++ == '-';
    int64_t n = 0;
    for (; *psz >= '0' && *psz <= '9'; ++psz) {
        n = n * 10 + (*psz - '0');
        if (n > int64_t(INT32_MAX) + 1)
            n = int64_t(INT32_MAX) + 1;  // stays past the range once there
    }
    if (bNegative)
        n = -n;
    if (n > INT32_MAX)
        return INT32_MAX;
    if (n < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(n);
}

int CrtAtoi(const char* psz)
{
    return CrtAtol(psz);
}

namespace {
// Exact powers of ten as doubles: 10^22 is the largest with an exact double.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr uint64_t kExactMantissa = uint64_t(1) << 53;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Plain decimal text of at most 19 digits whose value is m * 10^e with
// m < 2^53 and |e| <= 22: m and 10^|e| are exact doubles, so one correctly
// rounded multiplication or division gives the correctly rounded result, the
// same that strtod gives. False for everything else (more digits, large
// exponents, no digits at all); the caller takes the slow path then.
bool FastStrtod(const char* psz, double& rResult, const char*& rEnd)
{
    const char* p = psz;
    while (IsSpace(*p))
        ++p;
    bool bNegative = false;
    if (*p == '+' || *p == '-')
        bNegative = *p++ == '-';
    uint64_t m = 0;
    const char* pDigits = p;
    for (; IsDigit(*p); ++p)
        m = m * 10 + static_cast<unsigned>(*p - '0');
    int nDigits = static_cast<int>(p - pDigits);
    int nExponent = 0;
    if (*p == '.') {
        const char* pFraction = ++p;
        for (; IsDigit(*p); ++p)
            m = m * 10 + static_cast<unsigned>(*p - '0');
        nExponent = -static_cast<int>(p - pFraction);
        nDigits -= nExponent;
    }
    // Beyond 19 digits m may have wrapped (leading zeros included).
    if (nDigits == 0 || nDigits > 19)
        return false;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        bool bExpNegative = false;
        if (*q == '+' || *q == '-')
            bExpNegative = *q++ == '-';
        if (IsDigit(*q)) {
            int nExp = 0;
            for (; IsDigit(*q); ++q)
                if (nExp < 100000)
                    nExp = nExp * 10 + (*q - '0');
            nExponent += bExpNegative ? -nExp : nExp;
            p = q;
        }
    }
    double d;
    if (m == 0)
        d = 0.0;
    else if (m > kExactMantissa || nExponent < -22 || nExponent > 22)
        return false;
    else if (nExponent >= 0)
        d = static_cast<double>(m) * kPow10[nExponent];
    else
        d = static_cast<double>(m) / kPow10[-nExponent];
    rResult = bNegative ? -d : d;
    rEnd = p;
    return true;
}

// Where the decimal number at psz ends (sign, digits, fraction, exponent), or
// psz when there is none. strtod also reads hexadecimal, "inf" and "nan";
// here they are text that is not a number, read up to where a decimal
// reading stops: "0x10" is the 0 before the "x".
const char* DecimalEnd(const char* psz)
{
    const char* p = psz;
    while (IsSpace(*p))
        ++p;
    if (*p == '+' || *p == '-')
        ++p;
    const char* pDigits = p;
    while (IsDigit(*p))
        ++p;
    bool bDigits = p != pDigits;
    if (*p == '.') {
        const char* pFraction = ++p;
        while (IsDigit(*p))
            ++p;
        bDigits = bDigits || p != pFraction;
    }
    if (!bDigits)
        return psz;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-')
            ++q;
        if (IsDigit(*q)) {
            while (IsDigit(*q))
                ++q;
            p = q;
        }
    }
    return p;
}
}

double CrtStrtod(const char* psz, const char** ppEnd)
{
    if (psz == nullptr) {
        if (ppEnd)
            *ppEnd = psz;
        return 0.0;
    }
    double d = 0.0;
    const char* pEnd = nullptr;
    if (!FastStrtod(psz, d, pEnd)) {
        pEnd = DecimalEnd(psz);
        if (pEnd == psz) {
            d = 0.0;
        } else {
            // Long or extreme decimals: the C library rounds them correctly.
            // It reads exactly the decimal text, with "0x" cut after the 0.
            const std::string strDecimal(psz, pEnd);
            d = strtod_l(strDecimal.c_str(), nullptr, CLocale());
        }
    }
    if (ppEnd)
        *ppEnd = pEnd;
    return d;
}

double CrtAtof(const char* psz)
{
    return CrtStrtod(psz, nullptr);
}

std::string CrtFormatLf(double d)
{
    char buf[400];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 6);
    if (ec != std::errc())
        return "0.000000";
    return std::string(buf, ptr);
}
