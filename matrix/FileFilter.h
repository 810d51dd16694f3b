#pragma once
// File dialog filters.
#include <QString>
#include <string_view>

// Converts a filter in the classic form, "description|pattern;pattern|...|",
// to Qt's form, "description (pattern pattern);;...". "*.*" becomes "*", which
// on this platform also matches names without a dot. An entry without a
// pattern part is dropped.
QString QtFileFilter(std::string_view strFilter);

// The Browse command's filter, classic form: the media patterns first, then
// every file.
extern const char kMediaFileFilter[];
