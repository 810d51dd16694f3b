// The Map dialog on the real panels and player window, fed by a recorded walk
// through a real connection: Learn per axis, then Apply straight to the player.
#include "AxisMapPanel.h"
#include "CrtNumbers.h"
#include "LiveFixture.h"
#include "MapDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// A visitor crossing a 3.7 x 2.3 m room diagonally, swaying, at head height:
// the stream as the server sent it, and the lowest and highest X and Y in it.
struct RecordedWalk {
    QByteArray stream;
    double dMinX = INFINITY, dMaxX = -INFINITY, dMinY = INFINITY, dMaxY = -INFINITY;
};

RecordedWalk RecordWalk()
{
    RecordedWalk walk;
    char buffer[96];
    for (int i = 0; i < 240; ++i) {
        const double t = i / 239.0;
        std::snprintf(buffer, sizeof buffer, "[R=0,D=1,X=%.3f,Y=%.3f,Z=1.700]\r\n",
                      -1.8 + 3.7 * t + 0.05 * std::sin(i * 0.7), 0.3 + 2.3 * (0.5 - 0.5 * std::cos(M_PI * t)));
        walk.stream += buffer;
        const char* p = std::strchr(buffer, 'X') + 2;
        const double x = CrtAtof(p), y = CrtAtof(std::strchr(p, 'Y') + 2);
        walk.dMinX = std::min(walk.dMinX, x);
        walk.dMaxX = std::max(walk.dMaxX, x);
        walk.dMinY = std::min(walk.dMinY, y);
        walk.dMaxY = std::max(walk.dMaxY, y);
    }
    return walk;
}

QString Text(double d)
{
    return QString::fromStdString(MapNumberText(d));
}

class MapDialogLive : public LiveFixture {};

TEST_F(MapDialogLive, LearnsEachAxisFromARecordedWalkAndApplyReachesThePlayerWithoutTheRowsApply)
{
    CMediaMatrixRow& position = Row(MediaProperty::Position);
    position.m_nServerIndex = 1;
    position.m_nDeviceIndex = 1;
    position.m_bUseX = position.m_bUseY = true;
    position.UpdateControls();
    QTcpSocket* pServer = ConnectPanel();
    ASSERT_NE(pServer, nullptr);
    CMapDialog* pDialog = m_pMatrix->OpenMapDialog(int(MediaProperty::Position));
    ASSERT_NE(pDialog, nullptr);
    for (int nAxis : {0, 1}) {
        pDialog->AxisPanel(nAxis)->setChecked(true);
        pDialog->AxisPanel(nAxis)->m_pLearn->click();
        ASSERT_TRUE(pDialog->IsLearning(nAxis));
    }

    // The recording as it arrived, cut anywhere.
    const RecordedWalk walk = RecordWalk();
    for (qsizetype n = 0; n < walk.stream.size(); n += 37)
        pServer->write(walk.stream.mid(n, 37));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_state.m_counters.m_nReports >= 240; }, 10000));
    const QString strMaxY = QStringLiteral("max %1").arg(Text(walk.dMaxY));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pDialog->AxisPanel(1)->m_pReadout->text().contains(strMaxY); }, 5000))
        << pDialog->AxisPanel(1)->m_pReadout->text().toStdString();
    EXPECT_TRUE(pDialog->AxisPanel(0)->m_pReadout->text().contains(
        QStringLiteral("min %1  max %2").arg(Text(walk.dMinX), Text(walk.dMaxX))))
        << pDialog->AxisPanel(0)->m_pReadout->text().toStdString();

    for (int nAxis : {0, 1})
        pDialog->AxisPanel(nAxis)->m_pLearn->click();
    EXPECT_EQ(pDialog->AxisPanel(0)->m_pIn0->text(), Text(walk.dMinX));
    EXPECT_EQ(pDialog->AxisPanel(0)->m_pIn1->text(), Text(walk.dMaxX));
    EXPECT_EQ(pDialog->AxisPanel(1)->m_pIn0->text(), Text(walk.dMinY));
    EXPECT_EQ(pDialog->AxisPanel(1)->m_pIn1->text(), Text(walk.dMaxY));

    // The room onto a 1920 x 1080 screen, the far wall at the top.
    const auto output = [&](int nAxis, const char* pszFrom, const char* pszTo) {
        pDialog->AxisPanel(nAxis)->m_pOut0->setText(QLatin1String(pszFrom));
        pDialog->AxisPanel(nAxis)->m_pOut1->setText(QLatin1String(pszTo));
        pDialog->AxisPanel(nAxis)->m_pClamp->setChecked(true);
    };
    output(0, "0", "1920");
    output(1, "1080", "0");
    pDialog->m_pApplyMapping->click();
    ASSERT_TRUE(position.m_strMap.has_value()) << pDialog->m_pMessage->text().toStdString();

    // The middle of the walk lands in the middle of the screen (a hair past
    // it, as the window takes whole pixels); beyond its end, at the edge.
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "[R=0,X=%.17g,Y=%.17g]", walk.dMinX + 0.500001 * (walk.dMaxX - walk.dMinX),
                  walk.dMinY + 0.499999 * (walk.dMaxY - walk.dMinY));
    pServer->write(buffer);
    using State = std::optional<std::pair<double, double>>;
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_pPlayer->PropertyState(MediaProperty::Position) == State({960, 540}); },
                                5000));
    pServer->write("[R=0,X=9,Y=-1]");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m_pPlayer->PropertyState(MediaProperty::Position) == State({1920, 1080}); }, 5000));
    EXPECT_EQ(position.m_editOffset->text(), QStringLiteral("0.000000")) << "the row's controls are untouched";
    EXPECT_EQ(position.m_dScale, 1.0);
}

}  // namespace
