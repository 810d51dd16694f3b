/*
 * Formats in two passes, one to measure and one to write; an empty or failed measurement gives an
 * empty string.
 */
#include "TextFormat.h"

#include <cstdarg>
#include <cstdio>

std::string FormatText(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    // Measuring uses up a va_list, so it gets its own copy.
    va_list copy;
    va_copy(copy, args);
    const int nLength = std::vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    std::string strText(nLength > 0 ? static_cast<size_t>(nLength) : 0, '\0');
    if (nLength > 0)
        std::vsnprintf(strText.data(), strText.size() + 1, pszFormat, args);
    va_end(args);
    return strText;
}
