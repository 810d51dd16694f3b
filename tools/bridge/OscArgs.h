#pragma once
// Reads one decoded OSC argument as what a field expects, whatever numeric
// type the sender chose. Every sender has its habits (all floats, 0 as an
// int, doubles from a script), so a field takes any of them:
//   a real (X, Y, Z): i and h as their exact value (h rounded to the nearest
//     double beyond 2^53), f widened exactly, d as it is; finite values within a float's range
//     (about ±3.4e38) only;
//   a whole number (R, D, a TUIO session or frame): i and h, or f and d that
//     hold a whole number; T and F as 1 and 0 where a flag may stand (D).
// liblo's arguments lie at 4-byte alignment, less than lo_arg's own, so they
// are read bytewise rather than through its members.
#include <lo/lo_osc_types.h>

#include <cstdint>
#include <optional>

std::optional<double> ArgReal(char cType, const lo_arg* pArg);
std::optional<int64_t> ArgWhole(char cType, const lo_arg* pArg, bool bFlag = false);
// The argument as a string, when it is one (s or S).
const char* ArgText(char cType, const lo_arg* pArg);

// One decoded message: its type tags (no leading ','), one per argument.
struct OscArgs {
    const char* pszTypes = "";
    lo_arg* const* argv = nullptr;
    int argc = 0;

    std::optional<double> Real(int i) const { return i < argc ? ArgReal(pszTypes[i], argv[i]) : std::nullopt; }
    std::optional<int64_t> Whole(int i, bool bFlag = false) const
    {
        return i < argc ? ArgWhole(pszTypes[i], argv[i], bFlag) : std::nullopt;
    }
    const char* Text(int i) const { return i < argc ? ArgText(pszTypes[i], argv[i]) : nullptr; }
};
