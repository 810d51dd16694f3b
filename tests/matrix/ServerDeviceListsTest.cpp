// The server boxes, the device lists behind them, and the user's choice of a
// server refilling a row's device box.
#include "MatrixPanelFixture.h"

#include <QTest>

TEST_F(MatrixPanelTest, SetServerNameKeepsEveryBoxsPosition)
{
    struct Case {
        const char* pszName;
        QStringList before;
        // With 0 or more, the same position must be shown after the call; from -1 the box ends up
        // at position 0.
        int nSelected;  // -1: no selection
        // An index past the end pads first: index 3 on two entries puts an empty one at 2 and the
        // new name at 3.
        int nIndex;
        QStringList after;
        int nShown;
    } const cases[] = {
        {"index 1 on one entry appends", {"(none)"}, 0, 1, {"(none)", "new"}, 0},
        {"index 1 on two entries replaces, same position shown", {"(none)", "old"}, 1, 1, {"(none)", "new"}, 1},
        {"index 3 on two entries pads with an empty entry", {"(none)", "old"}, 1, 3, {"(none)", "old", "", "new"}, 1},
        {"index 1 on three entries replaces the middle", {"(none)", "a", "b"}, 2, 1, {"(none)", "new", "b"}, 2},
        {"index 0 renames (none)", {"(none)", "a"}, 1, 0, {"new", "a"}, 1},
        {"no selection shows position 0", {"(none)", "a"}, -1, 1, {"(none)", "new"}, 0},
    };
    // Indexes other than 0, so that a refill or reset of the device box or of the row's data would
    // show in the checks below.
    Row(3).m_nServerIndex = 1;
    Row(3).m_nDeviceIndex = 6;
    OpenPanel();
    const QStringList devicesBefore = Items(Row(3).m_deviceBox);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        for (CMediaMatrixRow& row : Settings().m_aRows) {
            row.m_serverBox->clear();
            row.m_serverBox->addItems(c.before);
            // Has to follow addItems, because a QComboBox selects its first entry when an empty
            // box is filled; -1 takes that selection away again.
            row.m_serverBox->setCurrentIndex(c.nSelected);
        }
        m_pView->SetServerName(c.nIndex, "new");
        for (int i = 0; i < kMediaPropertyCount; ++i) {
            EXPECT_EQ(Items(Row(i).m_serverBox), c.after) << "row " << i;
            EXPECT_EQ(Row(i).m_serverBox->currentIndex(), c.nShown) << "row " << i;
        }
        // Neither the device boxes nor the data change.
        EXPECT_EQ(Items(Row(3).m_deviceBox), devicesBefore);
        EXPECT_EQ(Row(3).m_deviceBox->currentIndex(), 6);
        EXPECT_EQ(Row(3).m_nServerIndex, 1);
        EXPECT_EQ(Row(3).m_nDeviceIndex, 6);
    }
}

TEST_F(MatrixPanelTest, SetDeviceListRefillsOnlyTheRowsThatSelectIt)
{
    // Rows 0 and 1 share server 1 but stand at devices 2 and 5, so a list of three entries keeps
    // one position and loses the other.
    Row(0).m_nServerIndex = 1;
    Row(0).m_nDeviceIndex = 2;
    Row(1).m_nServerIndex = 1;
    Row(1).m_nDeviceIndex = 5;
    Row(2).m_nServerIndex = 0;
    CMediaMatrixView& view = OpenPanel();
    const QStringList unchanged = Items(Row(4).m_deviceBox);  // row 4 selects server 0 too

    // The null name must come out as an empty entry, which keeps "c" at position 2.
    const char* const names[] = {"a", nullptr, "c"};
    view.SetDeviceList(1, 3, names);
    EXPECT_EQ(Items(Row(0).m_deviceBox), QStringList({"a", "", "c"}));
    EXPECT_EQ(Row(0).m_deviceBox->currentText(), u"c");  // the position is kept, not the name
    EXPECT_EQ(Items(Row(1).m_deviceBox), QStringList({"a", "", "c"}));
    EXPECT_EQ(Row(1).m_deviceBox->currentIndex(), -1);  // position 5 is gone
    EXPECT_EQ(Items(Row(2).m_deviceBox), QStringList({"(none)"}));
    EXPECT_EQ(Items(Row(4).m_deviceBox), unchanged);

    // Now the other way round: list 0 is replaced and the rows on server 1 must keep what they
    // show.
    const char* const others[] = {"x", "y"};
    view.SetDeviceList(0, 2, others);
    EXPECT_EQ(Items(Row(2).m_deviceBox), QStringList({"x", "y"}));
    EXPECT_EQ(Row(2).m_deviceBox->currentIndex(), 0);
    EXPECT_EQ(Items(Row(0).m_deviceBox), QStringList({"a", "", "c"}));
    // The data is the rows' own.
    EXPECT_EQ(Row(0).m_nDeviceIndex, 2);
    // The box of row 1 shows no selection, yet the index stored in the row stays 5.
    EXPECT_EQ(Row(1).m_nDeviceIndex, 5);
}

TEST_F(MatrixPanelTest, DeviceListTableGrowsToTheIndexAsked)
{
    CMediaMatrixView& view = OpenPanel();
    // Slots 0 and 1 exist once the panel is open, so asking for index 3 grows the table to four
    // slots and leaves slot 2 without a list.
    ASSERT_EQ(view.m_nServerSlots, 2);
    const char* const names[] = {"d1", "d2"};
    view.SetDeviceList(3, 2, names);
    EXPECT_EQ(view.m_nServerSlots, 4);
    // Stops the test on a wrong size, since the next line reads element 2.
    ASSERT_EQ(view.m_pDeviceLists.size(), 4u);
    EXPECT_FALSE(view.m_pDeviceLists[2].has_value());

    view.FillDeviceBox(0, 3);
    EXPECT_EQ(Items(Row(0).m_deviceBox), QStringList({"d1", "d2"}));
    view.FillDeviceBox(0, 2);  // a slot without a list: an empty box
    EXPECT_EQ(Row(0).m_deviceBox->count(), 0);
    view.FillDeviceBox(0, 1);  // the lists already there stayed
    EXPECT_EQ(Items(Row(0).m_deviceBox), DeviceNames());
    // An index the table already covers changes nothing: the table stays at four slots.
    view.EnsureServerSlot(1);
    EXPECT_EQ(view.m_nServerSlots, 4);
}

TEST_F(MatrixPanelTest, ChoosingAServerRefillsTheDeviceBox)
{
    Row(0).m_nServerIndex = 1;
    Row(0).m_nDeviceIndex = 3;
    Row(1).m_nServerIndex = 1;
    CMediaMatrixView& view = OpenPanel();
    view.show();
    // The key presses below go to a real window, so it has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QComboBox* pServer = Row(0).m_serverBox;
    QComboBox* pDevice = Row(0).m_deviceBox;
    ASSERT_EQ(pDevice->currentText(), u"3");

    QTest::keyClick(pServer, Qt::Key_Up);  // the user picks "(none)"
    ASSERT_EQ(pServer->currentIndex(), 0);
    EXPECT_EQ(Items(pDevice), QStringList({"(none)"}));
    // The device box stood at position 3, which the one-entry list of server 0 does not have, so
    // nothing is selected.
    EXPECT_EQ(pDevice->currentIndex(), -1);

    QTest::keyClick(pServer, Qt::Key_Down);  // and the server again
    ASSERT_EQ(pServer->currentIndex(), 1);
    EXPECT_EQ(Items(pDevice), DeviceNames());
    // The refill goes by the position of the box, not by the row's m_nDeviceIndex: that is still
    // 3, but the box had lost its selection and so starts at entry 0.
    EXPECT_EQ(pDevice->currentText(), u"(none)");
    EXPECT_EQ(Row(0).m_nServerIndex, 1);
    EXPECT_EQ(Row(0).m_nDeviceIndex, 3);

    // A selection made in code is no choice of the user's.
    Row(1).m_serverBox->setCurrentIndex(0);
    // The server box now stands at 0, whose list is just "(none)", but the device box still holds
    // the names of server 1.
    EXPECT_EQ(Items(Row(1).m_deviceBox), DeviceNames());
}

TEST_F(MatrixPanelTest, NoConfiguredServerOffersAnUnnamedOne)
{
    // Set before OpenPanel, which fills the boxes from these settings. Even with no server the box
    // gets an empty entry at position 1, so a row that stores server 1 can still show it, along
    // with its device.
    Settings().m_nServerCount = 0;
    Settings().m_ppszServers.clear();
    Row(0).m_nServerIndex = 1;
    Row(0).m_nDeviceIndex = 2;
    OpenPanel();
    EXPECT_EQ(Items(Row(0).m_serverBox), QStringList({"(none)", ""}));
    EXPECT_EQ(Row(0).m_serverBox->currentIndex(), 1);
    EXPECT_EQ(Row(0).m_deviceBox->currentText(), u"2");
}
