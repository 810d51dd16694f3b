#include "CrtNumbers.h"

#include <cmath>
#include <limits>

#include <fast_float/fast_float.h>

#include <charconv>
#include <climits>

namespace {
bool IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
}

int32_t CrtStrtolText(const char* psz, const char** ppEnd)
{
    const char* p = psz;
    if (p == nullptr) {
        if (ppEnd)
            *ppEnd = psz;
        return 0;
    }
    while (IsSpace(*p))
        ++p;
    bool bNegative = false;
    if (*p == '+' || *p == '-')
        bNegative = *p++ == '-';
    const char* pDigits = p;
    int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        if (n > int64_t(INT32_MAX) + 1)
            n = int64_t(INT32_MAX) + 1;  // stays past the range once there
    }
    if (ppEnd)
        *ppEnd = p != pDigits ? p : psz;
    if (bNegative)
        n = -n;
    if (n > INT32_MAX)
        return INT32_MAX;
    if (n < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(n);
}

int32_t CrtAtol(const char* psz)
{
    return CrtStrtol(psz, nullptr);
}

int CrtAtoi(const char* psz)
{
    return CrtAtol(psz);
}

double CrtStrtodText(const char* psz, const char** ppEnd)
{
    using crt_detail::IsDigit;
    const char* p = psz;
    if (p != nullptr) {
        while (IsSpace(*p))
            ++p;
    }
    bool bNegative = false;
    if (p != nullptr && (*p == '+' || *p == '-'))
        bNegative = *p++ == '-';
    // Only decimal text is a number: hexadecimal, "inf" and "nan" begin with
    // neither a digit nor a point and a digit.
    if (p == nullptr || !(IsDigit(*p) || (*p == '.' && IsDigit(p[1])))) {
        if (ppEnd)
            *ppEnd = psz;
        return 0.0;
    }
    // One pass finds where the number ends and, for up to 19 digits (which
    // cannot wrap), its value m * 10^q.
    const char* pDigits = p;
    uint64_t m = 0;
    for (; IsDigit(*p); ++p)
        m = m * 10 + static_cast<unsigned>(*p - '0');
    int64_t nDigits = p - pDigits;
    int64_t q = 0;
    if (*p == '.') {
        const char* pFraction = ++p;
        for (; IsDigit(*p); ++p)
            m = m * 10 + static_cast<unsigned>(*p - '0');
        q = -(p - pFraction);
        nDigits -= q;
    }
    if (*p == 'e' || *p == 'E') {
        // An exponent without digits is no part of the number.
        const char* r = p + 1;
        bool bExpNegative = false;
        if (*r == '+' || *r == '-')
            bExpNegative = *r++ == '-';
        if (IsDigit(*r)) {
            int64_t nExp = 0;
            for (; IsDigit(*r); ++r)
                if (nExp < 100000)  // far beyond any double's range: 0 or infinity
                    nExp = nExp * 10 + (*r - '0');
            q += bExpNegative ? -nExp : nExp;
            p = r;
        }
    }
    if (ppEnd)
        *ppEnd = p;
    double d = 0.0;
    if (nDigits <= 19) {
        // The Eisel-Lemire step: one 128-bit multiplication by a power of
        // five, correctly rounded wherever it decides.
        const fast_float::adjusted_mantissa am = fast_float::compute_float<fast_float::binary_format<double>>(q, m);
        if (am.power2 >= 0) {
            fast_float::to_float(bNegative, am, d);
            return d;
        }
    }
    // More digits, or a value too close to halfway between two doubles for
    // that step: the library's complete path over the same text.
    fast_float::from_chars(pDigits, p, d);
    return bNegative ? -d : d;
}

double CrtAtof(const char* psz)
{
    return CrtStrtod(psz, nullptr);
}

std::string CrtFormatLf(double d)
{
    // What is written must read back: "inf" and "nan" read as 0, so an
    // infinity (a decimal beyond the range reads as one) is written as the
    // largest finite number of its sign, and NaN as the 0 it reads as.
    if (std::isnan(d))
        d = 0.0;
    else if (std::isinf(d))
        d = std::copysign(std::numeric_limits<double>::max(), d);
    char buf[400];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 6);
    if (ec != std::errc())
        return "0.000000";
    return std::string(buf, ptr);
}
