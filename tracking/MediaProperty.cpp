/*
 * Looks up a property's settings key and label by index; an index outside 0..8 gives "".
 */
#include "MediaProperty.h"

const char* MediaPropertyName(int nProperty)
{
    static const char* const names[kMediaPropertyCount] = {
        "File", "Enable", "Rate", "Size", "Position", "Blank", "Volume", "Balance", "Mute"};
    return nProperty >= 0 && nProperty < kMediaPropertyCount ? names[nProperty] : "";
}
