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

double CrtStrtod(const char* psz, const char** ppEnd)
{
    if (psz == nullptr) {
        if (ppEnd)
            *ppEnd = psz;
        return 0.0;
    }
    char* pEnd = nullptr;
    double d = strtod_l(psz, &pEnd, CLocale());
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
