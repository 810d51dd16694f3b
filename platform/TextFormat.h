#pragma once
// printf-style formatting into a std::string, for message texts.
#include <string>

std::string FormatText(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
