// The matrix panel's Current column with the real routing and the real
// property driver: what each property holds after clamping, in its own form.
#include "CurrentColumn.h"
#include "LiveFixture.h"

#include <QLineEdit>
#include <QPalette>
#include <string>
#include <vector>

namespace {
// One row of the table below: which axes the matrix row reads, the position routed to it, and the
// exact text its Current box must then hold. An axis the row leaves unused is zero in the table's
// positions.
struct CurrentCase {
    const char* pszName;
    MediaProperty eProperty;
    bool bUseX, bUseY;
    Vector3 vPosition;  // routed with D = 1, scale 1, offset 0
    const char* pszCurrent;
};

// The text is the value held after clamping, in the property's own form. The file index 7.9 ends
// at 2, the last of three files counted from zero; the rate keeps two decimals; the size 10000 by
// 240.7 becomes "8191, 240", each side limited and truncated on its own.
const CurrentCase kCases[] = {
    {"file index past the list clamps to the last", MediaProperty::File, true, false, {7.9, 0, 0}, "2"},
    {"enable above zero", MediaProperty::Enable, true, false, {0.5, 0, 0}, "1"},
    {"rate with two decimals", MediaProperty::Rate, true, false, {1.5, 0, 0}, "1.50"},
    {"rate exactly zero plays slowly", MediaProperty::Rate, true, false, {0, 0, 0}, "0.10"},
    {"rate beyond the maximum", MediaProperty::Rate, true, false, {250, 0, 0}, "100.00"},
    {"size clamps each side", MediaProperty::Size, true, true, {10000, 240.7, 0}, "8191, 240"},
    {"position below the minimum", MediaProperty::Position, true, true, {-5, 300, 0}, "1, 300"},
    {"blank above zero", MediaProperty::Blank, true, false, {1, 0, 0}, "1"},
    {"volume below silence", MediaProperty::Volume, true, false, {-20000, 0, 0}, "-10000"},
    {"balance truncates", MediaProperty::Balance, true, false, {123.9, 0, 0}, "123"},
    {"mute at zero means muted", MediaProperty::Mute, true, false, {0, 0, 0}, "1"},
};

class CurrentColumn : public LiveFixture {
protected:
    QLineEdit* Current(MediaProperty e) { return Row(e).m_editCurrent; }
};

TEST_F(CurrentColumn, ShowsWhatEachPropertyHoldsAfterClamping)
{
    // Three names give the file case its upper limit, index 2.
    m_pPlayer->SetFileList(std::vector<std::string>{"/nonexistent/a.webm", "/nonexistent/b.webm", "/nonexistent/c.webm"});
    for (const CurrentCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        // The row alone is bound to device 1; the others stay unbound.
        for (int i = 0; i < kMediaPropertyCount; ++i)
            m_state.m_settings.m_aRows[i].m_nServerIndex = 0;
        CMediaMatrixRow& row = Row(c.eProperty);
        // Together with the device number this binds the row to the update routed below, whose
        // second argument is the device.
        row.m_nServerIndex = 1;
        row.m_nDeviceIndex = 1;
        row.m_bUseX = c.bUseX;
        row.m_bUseY = c.bUseY;
        row.m_bUseZ = false;
        // With offset 0 and scale 1 the routed coordinate reaches the property unchanged, so a
        // difference in the text comes from clamping or formatting alone.
        row.m_dOffset = 0.0;
        row.m_dScale = 1.0;
        m_pMatrix->RouteTrackerUpdate(1, 1, 1, c.vPosition);
        // The text is written by a later refresh and not by the routing call, so the event loop
        // has to run before it can be compared.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Current(c.eProperty)->text() == QLatin1String(c.pszCurrent); }, 5000))
            << Current(c.eProperty)->text().toStdString();
        EXPECT_FALSE(Current(c.eProperty)->isEnabled()) << "the column is read-only";
    }
}

TEST_F(CurrentColumn, EmptyUntilTheRowActsAndRefreshedByTheTimerOnly)
{
    // Volume listens to device 2 and Blank to device 3, so one update can reach either row without
    // the other.
    CMediaMatrixRow& volume = Row(MediaProperty::Volume);
    volume.m_nServerIndex = 1;
    volume.m_nDeviceIndex = 2;
    volume.m_bUseX = true;
    volume.m_dScale = 1.0;
    CMediaMatrixRow& blank = Row(MediaProperty::Blank);
    blank.m_nServerIndex = 1;
    blank.m_nDeviceIndex = 3;
    blank.m_bUseX = true;
    blank.m_dScale = 1.0;
    // An update for another device shows in its row only; every other row stays empty.
    m_pMatrix->RouteTrackerUpdate(1, 3, 1, Vector3(-500, 0, 0));
    // The value -500 is not above zero, hence "0". Seeing it also proves that a refresh has run,
    // which gives the check for empty rows below its meaning.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Current(MediaProperty::Blank)->text() == QLatin1String("0"); }, 5000));
    for (int i = 0; i < kMediaPropertyCount; ++i) {
        if (i != static_cast<int>(MediaProperty::Blank))
            EXPECT_EQ(m_state.m_settings.m_aRows[i].m_editCurrent->text(), QString()) << MediaPropertyName(i);
    }

    m_pMatrix->RouteTrackerUpdate(1, 2, 1, Vector3(-500, 0, 0));
    // Nothing is written on the update itself; the next refresh shows it.
    EXPECT_EQ(Current(MediaProperty::Volume)->text(), QString());
    // No event loop ran between the routing and the check above, so the timer had no chance to
    // fire; here it does. -500 lies inside the volume range and appears unclamped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Current(MediaProperty::Volume)->text() == QLatin1String("-500"); }, 5000));

    // Rows that do not act while the player is disabled keep what they showed.
    CMediaMatrixRow& enable = Row(MediaProperty::Enable);
    // Enable shares device 3 with Blank, so the zero routed next switches the player off before
    // the volume update arrives.
    enable.m_nServerIndex = 1;
    enable.m_nDeviceIndex = 3;
    enable.m_bUseX = true;
    enable.m_dScale = 1.0;
    m_pMatrix->RouteTrackerUpdate(1, 3, 1, Vector3(0, 0, 0));
    m_pMatrix->RouteTrackerUpdate(1, 2, 1, Vector3(-700, 0, 0));
    m_pMatrix->RouteTrackerUpdate(1, 3, 1, Vector3(0, 0, 0));
    // All three updates were routed before this wait, so the refresh that shows Enable as "0"
    // comes after the -700. Had Volume acted on it, its box would no longer read "-500".
    ASSERT_TRUE(QTest::qWaitFor([&] { return Current(MediaProperty::Enable)->text() == QLatin1String("0"); }, 5000));
    EXPECT_EQ(Current(MediaProperty::Volume)->text(), QLatin1String("-500"));
}
}

namespace {
TEST_F(CurrentColumn, MappedRowShowsItsValueInTheLinkColourAndItsRangesInTheTooltip)
{
    CMediaMatrixRow& position = Row(MediaProperty::Position);
    position.m_nServerIndex = 1;
    position.m_nDeviceIndex = 1;
    position.m_bUseX = position.m_bUseY = true;
    QLineEdit* pCurrent = Current(MediaProperty::Position);
    // Taken before any ranges are set, as the reference for both colour checks. The box is
    // disabled, so the Disabled group is the one it is drawn with.
    const QColor plain = pCurrent->palette().color(QPalette::Disabled, QPalette::Text);
    position.SetMapText("X:-2,2,0,1920,clamp");
    // X maps from -2..2 to 0..1920: (1 + 2) / 4 * 1920 = 1440. Y has no range and passes as 200,
    // which is why the tooltip still names Offset and Scale for Y and Z.
    m_pMatrix->RouteTrackerUpdate(1, 1, 1, Vector3(1, 200, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pCurrent->text() == QLatin1String("1440, 200"); }, 5000))
        << pCurrent->text().toStdString();
    EXPECT_EQ(pCurrent->toolTip(), QStringLiteral("Mapped: X:-2,2,0,1920,clamp (Y, Z: Offset and Scale)"));
    EXPECT_EQ(pCurrent->palette().color(QPalette::Disabled, QPalette::Text),
              pCurrent->palette().color(QPalette::Active, QPalette::Link));
    EXPECT_NE(pCurrent->palette().color(QPalette::Disabled, QPalette::Text), plain);

    // Without ranges again: plain, no tooltip; an empty key maps nothing.
    position.SetMapText("");
    // No new update is routed: the refresh alone takes the tooltip and the colour back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pCurrent->toolTip().isEmpty(); }, 5000));
    EXPECT_EQ(pCurrent->palette().color(QPalette::Disabled, QPalette::Text), plain);
    // With all three axes mapped the note has no closing part about Offset and Scale.
    EXPECT_EQ(MappedNote(ParseRowMap("X:0,1,0,1;Y:0,1,0,1;Z:0,1,0,1")),
              QStringLiteral("Mapped: X:0,1,0,1;Y:0,1,0,1;Z:0,1,0,1"));
}
}
