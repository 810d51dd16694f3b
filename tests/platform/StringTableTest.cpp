#include "StringTable.h"

#include <QStringList>
#include <gtest/gtest.h>

// Commands of the platform that no menu here offers still have their prompts,
// in the form "status text\ntooltip" where they can be on a toolbar.
TEST(StringTable, HoldsThePlatformPrompts)
{
    const unsigned withTooltip[] = {57605, 57632, 57633, 57636, 57640, 57641, 57642, 57644, 57652, 57653, 61445};
    for (unsigned nID : withTooltip) {
        const QStringList parts = LoadResString(nID).split('\n');
        ASSERT_EQ(parts.size(), 2) << nID;
        EXPECT_FALSE(parts[0].isEmpty()) << nID;
        EXPECT_FALSE(parts[1].isEmpty()) << nID;
    }
    const unsigned statusOnly[] = {61184, 61185, 61186, 61187, 61188, 61189, 61190, 61202, 61203, 61215};
    for (unsigned nID : statusOnly) {
        EXPECT_FALSE(LoadResString(nID).isEmpty()) << nID;
        EXPECT_FALSE(LoadResString(nID).contains('\n')) << nID;
    }
    EXPECT_EQ(LoadResString(61190), "Close the active window and prompts to save the documents");
}
