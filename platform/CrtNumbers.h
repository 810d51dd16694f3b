#pragma once
// Number conversions with the C library's rules in the "C" locale, whatever
// locale the user runs: Qt sets the C library's locale from the environment,
// and a decimal comma would otherwise change what "1.5" reads as and what
// "%lf" writes.
#include <cstdint>
#include <string>

// atol with a 32-bit long: leading white space, optional sign, decimal digits
// up to the first other character; 0 when there are none; clamps on overflow.
int32_t CrtAtol(const char* psz);
// atoi: the same rule as CrtAtol.
int CrtAtoi(const char* psz);
// strtod in the "C" locale over decimal numbers only: leading white space,
// optional sign, digits with an optional fraction, optional exponent. The
// rest, from the first character that does not fit, is ignored, so
// hexadecimal, "inf" and "nan" read as 0 ("0x10" is the 0 before the "x").
// *ppEnd (when given) points after the number taken, or at psz when there was
// none.
double CrtStrtod(const char* psz, const char** ppEnd = nullptr);
// atof: strtod without the end pointer; 0 when unreadable.
double CrtAtof(const char* psz);
// printf("%lf"): fixed notation, six decimals.
std::string CrtFormatLf(double d);
