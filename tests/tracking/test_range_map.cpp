// The "<Property>Map" text: what reads, what is left out and why, and the
// form written back.
#include "RangeMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The defaults are what a part reads as when it names neither clamp nor curve. Gamma stays 1 for
// the other curves, which matters because the tests compare whole maps.
AxisMap Axis(double dIn0, double dIn1, double dOut0, double dOut1, bool bClamp = false,
             MapCurve eCurve = MapCurve::Linear, double dGamma = 1.0)
{
    return {dIn0, dIn1, dOut0, dOut1, bClamp, eCurve, dGamma};
}

TEST(RowMapText, GoodPartsReadAndWriteBackInTheirShortestForm)
{
    struct Case {
        const char* pszName;
        const char* pszText;
        RowMap expected;
        const char* pszWritten;
    };
    // Reading is lenient about blanks, letter case, axis order and the order of clamp and curve,
    // while writing knows a single form: X before Y before Z, clamp before the curve, lower-case
    // words and no blanks.
    const Case cases[] = {
        {"the example", "X:-2,2,0,1920,clamp;Y:0,3,1080,0,clamp",
         {{Axis(-2, 2, 0, 1920, true), Axis(0, 3, 1080, 0, true), std::nullopt}},
         "X:-2,2,0,1920,clamp;Y:0,3,1080,0,clamp"},
        {"empty text maps nothing", "", {}, ""},
        {"axes in any order, written X Y Z", "z:0,1,2,3;x:0.5,1.5,-1,1e3",
         {{Axis(0.5, 1.5, -1, 1000), std::nullopt, Axis(0, 1, 2, 3)}}, "X:0.5,1.5,-1,1000;Z:0,1,2,3"},
        {"blanks, letter case, a trailing semicolon", " Y : 0 , 1 , 2 , 3 , CLAMP , Gamma: 2.2 ; ",
         {{std::nullopt, Axis(0, 1, 2, 3, true, MapCurve::Gamma, 2.2), std::nullopt}}, "Y:0,1,2,3,clamp,gamma:2.2"},
        {"curve before clamp", "X:0,1,0,1,smoothstep,clamp", {{Axis(0, 1, 0, 1, true, MapCurve::Smoothstep)}},
         "X:0,1,0,1,clamp,smoothstep"},
        {"an empty input range is allowed", "X:2,2,5,9", {{Axis(2, 2, 5, 9)}}, "X:2,2,5,9"},
        {"numbers stay exact, in fixed notation while short", "X:1e-9,0.1,123456789.125,-0.3",
         {{Axis(1e-9, 0.1, 123456789.125, -0.3)}}, "X:0.000000001,0.1,123456789.125,-0.3"},
        {"very large and very small numbers in exponent form", "X:-1e300,1e-300,1e5,0",
         {{Axis(-1e300, 1e-300, 1e5, 0)}}, "X:-1e+300,1e-300,100000,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<RowMapError> errors;
        const RowMap map = ParseRowMap(c.pszText, &errors);
        // GoogleTest evaluates the streamed text only when the check fails, and then the list has
        // a first element to show.
        EXPECT_TRUE(errors.empty()) << errors.front().strPart << ": " << errors.front().strReason;
        EXPECT_EQ(map, c.expected);
        EXPECT_EQ(FormatRowMap(map), c.pszWritten);
        // The written form must give back an equal map, so numbers may be shortened only as far as
        // they still read as the same double.
        EXPECT_EQ(ParseRowMap(FormatRowMap(map)), map);
    }
}

TEST(RowMapText, EachBadPartIsLeftOutWithItsReasonAndTheRestStillReads)
{
    struct Case {
        const char* pszName;
        const char* pszPart;
        const char* pszReason;  // a word the reason holds
    };
    const Case cases[] = {
        {"no axis", "0,1,0,1", "X:, Y: or Z:"},
        {"another letter", "W:0,1,0,1", "X:, Y: or Z:"},
        {"two letters", "XY:0,1,0,1", "X:, Y: or Z:"},
        {"three numbers", "Y:0,1,0", "in0,in1,out0,out1"},
        {"a word for a number", "Y:0,one,0,1", "\"one\" is not a decimal number"},
        {"hexadecimal", "Y:0,0x10,0,1", "\"0x10\""},
        {"infinity", "Y:0,1e999,0,1", "1e999"},
        {"nan", "Y:nan,1,0,1", "nan"},
        {"an empty number", "Y:0,,0,1", "\"\""},
        {"gamma zero", "Y:0,1,0,1,gamma:0", "above 0"},
        {"gamma negative", "Y:0,1,0,1,gamma:-2", "above 0"},
        {"gamma without a number", "Y:0,1,0,1,gamma:", "above 0"},
        {"two curves", "Y:0,1,0,1,smoothstep,gamma:2", "gamma:2"},
        {"clamp twice", "Y:0,1,0,1,clamp,clamp", "clamp"},
        {"an unknown word", "Y:0,1,0,1,wrap", "wrap"},
        {"the axis again", "X:5,6,7,8", "X is mapped already"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<RowMapError> errors;
        // The bad part stands between two good ones, as in "X:0,1,0,100;Y:0,1,0;Z:0,1,0,300". A
        // parser that gave up at the first error would lose Z, and one that discarded everything
        // would lose X too.
        const RowMap map = ParseRowMap(std::string("X:0,1,0,100;") + c.pszPart + ";Z:0,1,0,300", &errors);
        // This has to be fatal, since the next line reads the first element.
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors[0].strReason.find(c.pszReason), std::string::npos) << errors[0].strReason;
        // For the part "X:5,6,7,8" this also shows that the first mapping of an axis wins over a
        // later one.
        EXPECT_EQ(map.axes[0], Axis(0, 1, 0, 100));
        EXPECT_EQ(map.axes[2], Axis(0, 1, 0, 300));
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. Parts without a leading "Y:" name another axis or none, and for them only
        // the reason is checked.
        if (std::string(c.pszPart).rfind("Y:", 0) == 0) {
            // The error quotes the whole part as it was written, without the semicolons around it.
            EXPECT_EQ(errors[0].strPart, c.pszPart);
            EXPECT_FALSE(map.axes[1].has_value());
        }
    }
}

}  // namespace
