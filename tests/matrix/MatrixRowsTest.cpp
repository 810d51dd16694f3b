// How a row shows its data and how Apply reads the controls back.
#include "MatrixPanelFixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <climits>
#include <clocale>
#include <string>

namespace {
// One row's stored server and device, with what its two boxes should show for them. An index that
// is in no list, negative or too large, must leave the box without a selection rather than be
// corrected.
struct StoredRow {
    const char* pszName;
    int nServer, nDevice;
    QString strServerShown;  // empty: no selection
    int nDeviceCount;        // entries in the device box
    QString strDeviceShown;  // empty: no selection
};
}

TEST_F(MatrixPanelTest, StartupShowsEachRowsStoredData)
{
    // One case for each row, so a single panel shows all of them. Server 1 fills the device box
    // with twelve entries, server 0 leaves just "(none)", and a server that is not configured
    // leaves the box empty. A device outside the list changes the selection only, not the list.
    const StoredRow rows[kMediaPropertyCount] = {
        {"server 1, device 4", 1, 4, kServer, kDeviceNameCount, "4"},
        {"server 0", 0, 0, "(none)", 1, "(none)"},
        {"last device", 1, 11, kServer, kDeviceNameCount, "11"},
        {"device past the list", 1, 12, kServer, kDeviceNameCount, ""},
        {"server 0 with a device", 0, 5, "(none)", 1, ""},
        {"server not configured", 2, 1, "", 0, ""},
        {"negative server", -1, 0, "", 0, ""},
        {"server at the integer limit", INT_MAX, INT_MAX, "", 0, ""},
        {"negative device", 1, -3, kServer, kDeviceNameCount, ""},
    };
    // Must come before OpenPanel(), which fills the controls from this data.
    for (int i = 0; i < kMediaPropertyCount; ++i) {
        Row(i).m_nServerIndex = rows[i].nServer;
        Row(i).m_nDeviceIndex = rows[i].nDevice;
    }
    Row(0).m_bUseX = true;
    Row(0).m_dOffset = 0.5;
    Row(0).m_dScale = 2.0;
    Row(1).m_bUseY = Row(1).m_bUseZ = true;
    Row(1).m_dOffset = -10000.0;
    Row(1).m_dScale = 0.01;

    OpenPanel();
    for (int i = 0; i < kMediaPropertyCount; ++i) {
        SCOPED_TRACE(rows[i].pszName);
        const auto* pServer = Control<QComboBox>(IDC_ROW_SERVER + i);
        const auto* pDevice = Control<QComboBox>(IDC_ROW_DEVICE + i);
        EXPECT_EQ(Items(pServer), QStringList({"(none)", kServer}));
        // Index -1 means no selection and is turned into an empty text, to match the table.
        EXPECT_EQ(pServer->currentIndex() < 0 ? QString() : pServer->currentText(), rows[i].strServerShown);
        EXPECT_EQ(pDevice->count(), rows[i].nDeviceCount);
        EXPECT_EQ(pDevice->currentIndex() < 0 ? QString() : pDevice->currentText(), rows[i].strDeviceShown);
        // Showing is not applying: the data stays as stored.
        EXPECT_EQ(Row(i).m_nServerIndex, rows[i].nServer);
        EXPECT_EQ(Row(i).m_nDeviceIndex, rows[i].nDevice);
    }
    EXPECT_TRUE(Control<QCheckBox>(IDC_ROW_X + 0)->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(IDC_ROW_Y + 0)->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(IDC_ROW_X + 1)->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(IDC_ROW_Z + 1)->isChecked());
    EXPECT_EQ(Control<QLineEdit>(IDC_ROW_OFFSET + 0)->text(), u"0.500000");
    EXPECT_EQ(Control<QLineEdit>(IDC_ROW_SCALE + 0)->text(), u"2.000000");
    EXPECT_EQ(Control<QLineEdit>(IDC_ROW_OFFSET + 1)->text(), u"-10000.000000");
    EXPECT_EQ(Control<QLineEdit>(IDC_ROW_SCALE + 1)->text(), u"0.010000");
    // Row 2 was given no scale, so this is the default of 1.
    EXPECT_EQ(Control<QLineEdit>(IDC_ROW_SCALE + 2)->text(), u"1.000000");
}

TEST_F(MatrixPanelTest, ApplyStoresTheBoxPositions)
{
    // A box without a selection is stored as 0, and server 0 forces device 0: shown (0, 3) is
    // stored as (0, 0), and shown (-1, 5) as well.
    struct Case {
        const char* pszName;
        int nServerShown, nDeviceShown;  // -1: no selection
        int nServerStored, nDeviceStored;
    } const cases[] = {
        {"server and device", 1, 4, 1, 4},
        {"(none) server, whatever the device box shows", 0, 3, 0, 0},
        {"device box without a selection", 1, -1, 1, 0},
        {"server box without a selection", -1, 5, 0, 0},
        {"last device", 1, 11, 1, 11},
    };
    // Device 7 is in none of the expected results, so a row that Apply left alone would fail.
    // Server 1 also gives each device box its full list; without it index 11 could not be
    // selected.
    for (CMediaMatrixRow& row : Settings().m_aRows) {
        row.m_nServerIndex = 1;
        row.m_nDeviceIndex = 7;
    }
    OpenPanel();
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Selections made in code, unlike the user's, leave the device list as it is.
        Control<QComboBox>(IDC_ROW_SERVER + i)->setCurrentIndex(c.nServerShown);
        Control<QComboBox>(IDC_ROW_DEVICE + i)->setCurrentIndex(c.nDeviceShown);
        m_pView->OnApply(IDC_ROW_APPLY + i);
        EXPECT_EQ(Row(i).m_nServerIndex, c.nServerStored);
        EXPECT_EQ(Row(i).m_nDeviceIndex, c.nDeviceStored);
        // The boxes then show what was stored.
        EXPECT_EQ(Control<QComboBox>(IDC_ROW_SERVER + i)->currentIndex(), c.nServerStored);
        // With the "(none)" server the box stood at 3 and must now be back at 0, so Apply also
        // writes to the controls it has read.
        EXPECT_EQ(Control<QComboBox>(IDC_ROW_DEVICE + i)->currentIndex(), c.nDeviceStored);
        ++i;
    }
}

TEST_F(MatrixPanelTest, ApplyStoresTheTickedAxes)
{
    // X starts ticked so that the test sees a tick being cleared as well as others being set.
    Row(2).m_bUseX = true;
    OpenPanel();
    Control<QCheckBox>(IDC_ROW_X + 2)->setChecked(false);
    Control<QCheckBox>(IDC_ROW_Y + 2)->setChecked(true);
    Control<QCheckBox>(IDC_ROW_Z + 2)->setChecked(true);
    m_pView->OnApply(IDC_ROW_APPLY + 2);
    EXPECT_FALSE(Row(2).m_bUseX);
    EXPECT_TRUE(Row(2).m_bUseY);
    EXPECT_TRUE(Row(2).m_bUseZ);
    // Only that row.
    EXPECT_FALSE(Row(1).m_bUseY);
}

namespace {
// Sets the C library's locale for one scope, as Qt does from the environment.
class ScopedCLocale {
public:
    // A null locale only asks for the current name. The text returned may be overwritten by the
    // next setlocale(), so it is copied here, before the constructor's body makes that call.
    explicit ScopedCLocale(const char* pszLocale) : m_strSaved(setlocale(LC_ALL, nullptr))
    {
        // setlocale() returns null for a locale that is not installed and then leaves the current
        // one in place, so IsSet() has to be checked before relying on it.
        m_bSet = setlocale(LC_ALL, pszLocale) != nullptr;
    }
    // Runs on an early return from a failed ASSERT too, so later tests do not inherit the locale.
    ~ScopedCLocale() { setlocale(LC_ALL, m_strSaved.c_str()); }
    bool IsSet() const { return m_bSet; }

private:
    std::string m_strSaved;
    bool m_bSet = false;
};
}

TEST_F(MatrixPanelTest, OffsetAndScaleReadTheLeadingNumberWhateverTheLocale)
{
    // Reading skips leading blanks and stops at the first character that no longer fits a decimal
    // number; with no number at all the value is 0. "+7.25e-1x" takes sign and exponent, stops at
    // the "x" and gives 0.725. The words "inf" and "-nan" are not numbers here, so no such value
    // gets into a row.
    struct Case {
        const char* pszText;
        double dValue;
        const char* pszShown;
    } const cases[] = {
        {"12abc", 12.0, "12.000000"},
        {"  -0.5", -0.5, "-0.500000"},
        {"1,5", 1.0, "1.000000"},  // the comma ends the number
        {"1.5", 1.5, "1.500000"},  // the point is the decimal point in every locale
        {"2e3", 2000.0, "2000.000000"},
        {"", 0.0, "0.000000"},
        {"abc", 0.0, "0.000000"},
        {"0", 0.0, "0.000000"},  // a scale of 0 is accepted
        {"+7.25e-1x", 0.725, "0.725000"},
        {"0x10", 0.0, "0.000000"},  // decimal only: the 0 before the "x"
        {"inf", 0.0, "0.000000"},
        {"-nan", 0.0, "0.000000"},
    };
    OpenPanel();
    auto* pOffset = Control<QLineEdit>(IDC_ROW_OFFSET + 4);
    auto* pScale = Control<QLineEdit>(IDC_ROW_SCALE + 4);
    // German writes the decimal comma, so a conversion that followed the C locale would read "1,5"
    // as 1.5 and "1.5" as 1.
    for (const char* pszLocale : {"C", "de_DE.UTF-8"}) {
        // Lives for one pass of the loop, so the old locale is back before the next one is set.
        ScopedCLocale locale(pszLocale);
        ASSERT_TRUE(locale.IsSet()) << pszLocale << " is not installed";
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << pszLocale << ": \"" << c.pszText << '"');
            pOffset->setText(QString::fromLatin1(c.pszText));
            pScale->setText(QString::fromLatin1(c.pszText));
            m_pView->OnApply(IDC_ROW_APPLY + 4);
            EXPECT_EQ(Row(4).m_dOffset, c.dValue);
            EXPECT_EQ(Row(4).m_dScale, c.dValue);
            // Apply writes the stored number back in place of the typed text, with a point and six
            // decimals under both locales.
            EXPECT_EQ(pOffset->text(), QString::fromLatin1(c.pszShown));
            EXPECT_EQ(pScale->text(), QString::fromLatin1(c.pszShown));
        }
    }
}

TEST_F(MatrixPanelTest, EditsCountOnlyOnceTheRowIsApplied)
{
    m_state.m_pPlayerDlg = &m_player;
    // A reference into the settings, so the checks after Apply see the row's current data.
    CMediaMatrixRow& size = Row(int(MediaProperty::Size));
    size.m_nServerIndex = 1;
    size.m_nDeviceIndex = 2;
    size.m_bUseX = true;
    CMediaMatrixView& view = OpenPanel();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    const int r = int(MediaProperty::Size);
    auto* pOffset = Control<QLineEdit>(IDC_ROW_OFFSET + r);
    // Selected first so that typing replaces the "0.000000" shown instead of adding to it.
    pOffset->selectAll();
    QTest::keyClicks(pOffset, "10");
    auto* pCheckY = Control<QCheckBox>(IDC_ROW_Y + r);
    QTest::mouseClick(pCheckY, Qt::LeftButton, {}, QPoint(pCheckY->width() / 2, pCheckY->height() / 2));
    auto* pDevice = Control<QComboBox>(IDC_ROW_DEVICE + r);
    // One step down from the stored device 2 selects 3, by the keyboard as a user would.
    QTest::keyClick(pDevice, Qt::Key_Down);
    ASSERT_TRUE(pCheckY->isChecked());
    ASSERT_EQ(pDevice->currentIndex(), 3);

    // Routed with the stored data: device 2, X only, no offset.
    view.RouteTrackerUpdate(1, 2, 1, Vector3(1, 2, 3));
    ASSERT_EQ(m_player.calls.size(), 1u);
    EXPECT_EQ(m_player.calls[0].eProperty, MediaProperty::Size);
    EXPECT_FALSE(m_player.calls[0].bUseY);
    // The vector arrives whole, although only X is in use: the flags, not the values, tell the
    // player which axes count.
    EXPECT_EQ(m_player.calls[0].vValue, Vector3(1, 2, 3));

    QTest::mouseClick(Control<QPushButton>(IDC_ROW_APPLY + r), Qt::LeftButton);
    EXPECT_EQ(size.m_nDeviceIndex, 3);
    // Emptied so that the next checks see only what was routed after Apply.
    m_player.calls.clear();
    // The row now listens to device 3, so an update from its former device must no longer reach
    // the player.
    view.RouteTrackerUpdate(1, 2, 1, Vector3(1, 2, 3));
    EXPECT_TRUE(m_player.calls.empty());
    view.RouteTrackerUpdate(1, 3, 1, Vector3(1, 2, 3));
    ASSERT_EQ(m_player.calls.size(), 1u);
    EXPECT_TRUE(m_player.calls[0].bUseX);
    EXPECT_TRUE(m_player.calls[0].bUseY);
    // The offset of 10 is added to all three components, Z included, even though only X and Y are
    // ticked.
    EXPECT_EQ(m_player.calls[0].vValue, Vector3(11, 12, 13));
}
