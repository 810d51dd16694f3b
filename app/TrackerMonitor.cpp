/*
 * Shows live tracker and connection figures in a window, with a plot of the trackers' paths below
 * them. A timer drives it: each refresh samples the application state into the statistics object,
 * updates the labels from it and asks the plot to repaint. The plot reads the same statistics by
 * reference when it paints, so it keeps no data of its own. The monitor lives in an MDI area,
 * where Show reuses a window that is already there.
 */
#include "TrackerMonitor.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
// Headings and object-name parts run in parallel, and Refresh fills the figures by the same
// positions, so a new or moved column must be changed in all three places.
const char* const kTrackerColumns[] = {"D", "X", "Y", "Z", "Updates/s", "Age"};
const char* const kTrackerNames[] = {"d", "x", "y", "z", "rate", "age"};
const char* const kConnectionTitles[] = {"Bytes received", "Reports received", "Reports/s", "Bad pairs",
                                         "Dropped reports"};
const char* const kConnectionNames[] = {"bytes", "reports", "rate", "badpairs", "dropped"};

QString Fixed(double d, int nDecimals)
{
    return QString::number(d, 'f', nDecimals);
}

// No age yet shows as a dash; otherwise milliseconds become seconds with one decimal, so 2300
// gives "2.3 s".
QString AgeText(const std::optional<int64_t>& ageMs)
{
    if (!ageMs)
        return QStringLiteral("-");
    return Fixed(static_cast<double>(*ageMs) / 1000.0, 1) + QStringLiteral(" s");
}
}

CTrackerPlot::CTrackerPlot(const CTrackerStats& stats, QWidget* pParent) : QWidget(pParent), m_stats(stats)
{
    // Leaves at least 128 by 88 pixels to draw in once paintEvent has taken its 16-pixel margin
    // from each side, so the scale stays positive.
    setMinimumSize(160, 120);
    // Qt no longer clears the background, so paintEvent must cover the whole widget itself; its
    // first fill does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor CTrackerPlot::TrackerColour(int i)
{
    static const QColor colours[kTrackerCount] = {QColor(0xd6, 0x27, 0x28), QColor(0x1f, 0x77, 0xb4),
                                                  QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e),
                                                  QColor(0x94, 0x67, 0xbd), QColor(0x17, 0xbe, 0xcf)};
    // An index outside the table is clamped to the first or last colour, so it cannot read past
    // the array.
    return colours[std::clamp(i, 0, kTrackerCount - 1)];
}

void CTrackerPlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    painter.setPen(palette().mid().color());
    // A one-pixel outline is drawn one pixel beyond the rectangle's width and height, so without
    // the adjustment the right and bottom edges would be cut off.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const std::optional<QRectF> range = m_stats.Range();
    if (!range)
        return;
    painter.setRenderHint(QPainter::Antialiasing);

    // The range seen so far, with a margin, keeping x and y to one scale; a
    // range without extent (one point) gets a unit square.
    QRectF world = *range;
    // The larger side sets the square: a range 4 wide and 2 high becomes 4 by 4 around the same
    // centre. The tiny lower limit keeps the division for the scale away from zero.
    const double dExtent = std::max({world.width(), world.height(), 1e-9});
    const QPointF centre = world.center();
    world = QRectF(centre.x() - dExtent / 2, centre.y() - dExtent / 2, dExtent, dExtent);
    if (range->width() == 0 && range->height() == 0)
        world = QRectF(centre.x() - 0.5, centre.y() - 0.5, 1.0, 1.0);
    const QRectF view = QRectF(rect()).adjusted(16, 16, -16, -16);
    // The shorter side of the view decides, so the square fits both ways: a view of 128 by 88 and
    // a world 4 wide give 88 / 4 = 22 pixels per unit.
    const double dScale = std::min(view.width(), view.height()) / world.width();
    const QPointF viewCentre = view.center();
    // Maps the centre of the range to the centre of the view. The y term is subtracted because
    // widget coordinates grow downwards while the plot's y grows upwards.
    const auto toView = [&](const QPointF& pt) {
        return QPointF(viewCentre.x() + (pt.x() - centre.x()) * dScale, viewCentre.y() - (pt.y() - centre.y()) * dScale);
    };

    const QFontMetrics fm(font());
    for (int i = 0; i < kTrackerCount; ++i) {
        const CTrackerStats::Tracker& t = m_stats.TrackerAt(i);
        if (t.trail.empty())
            continue;
        QColor colour = TrackerColour(i);
        // The trail fades towards its oldest point.
        const size_t n = t.trail.size();
        // Starts at 1 because each segment joins a point to the one before it, so a single point
        // draws no line. With four points the opacity goes 0.30, 0.45, 0.60 towards the newest.
        for (size_t k = 1; k < n; ++k) {
            colour.setAlphaF(0.15 + 0.6 * static_cast<double>(k) / static_cast<double>(n));
            painter.setPen(QPen(colour, 2));
            painter.drawLine(toView(t.trail[k - 1]), toView(t.trail[k]));
        }
        // The loop left the colour partly transparent; the dot at the newest position is drawn
        // solid.
        colour.setAlphaF(1.0);
        const QPointF at = toView(t.trail.back());
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(at, 5, 5);
        // The pen was switched off for the dot's outline and must be set again, or the number
        // would not appear.
        painter.setPen(palette().text().color());
        painter.drawText(at + QPointF(7, -7 + fm.ascent() / 2.0), QString::number(i));
    }
}

// Builds the labels and the plot first and starts the clock and timer last, since Refresh uses
// them all. The labels get object names such as "tracker2.x" and "connection.bytes", by which they
// can be found.
CTrackerMonitor::CTrackerMonitor(CMediaAppState& state, QWidget* pParent) : QWidget(pParent), m_state(state)
{
    setObjectName(QStringLiteral("trackermonitor"));
    setWindowTitle(QStringLiteral("Trackers"));
    auto* pLayout = new QVBoxLayout(this);

    auto* pTrackers = new QGroupBox(QStringLiteral("Trackers"), this);
    auto* pTrackerGrid = new QGridLayout(pTrackers);
    pTrackerGrid->addWidget(new QLabel(QStringLiteral("Tracker"), pTrackers), 0, 0);
    for (int c = 0; c < 6; ++c) {
        auto* pHeader = new QLabel(QString::fromLatin1(kTrackerColumns[c]), pTrackers);
        pHeader->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        pTrackerGrid->addWidget(pHeader, 0, c + 1);
    }
    for (int i = 0; i < kTrackerCount; ++i) {
        // The stream's number R, and the device that the matrix's rows bind it as.
        auto* pName = new QLabel(QStringLiteral("%1 (device %2)").arg(i).arg(i + 1), pTrackers);
        QPalette palette = pName->palette();
        palette.setColor(QPalette::WindowText, CTrackerPlot::TrackerColour(i));
        pName->setPalette(palette);
        pTrackerGrid->addWidget(pName, i + 1, 0);
        for (int c = 0; c < 6; ++c)
            m_apTrackerFigures[i][c] = AddFigure(
                pTrackerGrid, i + 1, c + 1, QStringLiteral("tracker%1.%2").arg(i).arg(QLatin1String(kTrackerNames[c])));
    }
    pLayout->addWidget(pTrackers);

    auto* pConnection = new QGroupBox(QStringLiteral("Connection"), this);
    auto* pConnectionGrid = new QGridLayout(pConnection);
    for (int f = 0; f < 5; ++f) {
        // Three figures to a column pair, titles in even columns and values in odd ones: figure 4
        // lands in row 1, with its title in column 2 and its value in column 3.
        pConnectionGrid->addWidget(new QLabel(QString::fromLatin1(kConnectionTitles[f]), pConnection), f % 3,
                                   (f / 3) * 2);
        m_apConnectionFigures[f] = AddFigure(pConnectionGrid, f % 3, (f / 3) * 2 + 1,
                                             QStringLiteral("connection.%1").arg(QLatin1String(kConnectionNames[f])));
    }
    pLayout->addWidget(pConnection);

    m_pPlot = new CTrackerPlot(m_stats, this);
    m_pPlot->setObjectName(QStringLiteral("trackerplot"));
    pLayout->addWidget(m_pPlot, 1);

    m_clock.start();
    m_timer.setInterval(kRefreshInterval);
    connect(&m_timer, &QTimer::timeout, this, &CTrackerMonitor::Refresh);
    m_timer.start();
    // Fills in the figures at once instead of leaving them blank until the first timer tick.
    Refresh();
}

// The label's parent is the widget that owns the grid, so it is deleted with its group box.
QLabel* CTrackerMonitor::AddFigure(QGridLayout* pGrid, int nRow, int nColumn, const QString& strName)
{
    auto* pLabel = new QLabel(pGrid->parentWidget());
    pLabel->setObjectName(strName);
    pLabel->setTextFormat(Qt::PlainText);
    pLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Wide enough for the usual figures, so the table does not jump as they change.
    pLabel->setMinimumWidth(pLabel->fontMetrics().horizontalAdvance(QStringLiteral("-00000.000")));
    pGrid->addWidget(pLabel, nRow, nColumn);
    return pLabel;
}

void CTrackerMonitor::Refresh()
{
    // Sampling comes first, so the labels and the later repaint show the same moment. The
    // monotonic clock keeps the rates and ages free of changes to the system time.
    m_stats.Sample(m_state, m_clock.elapsed());
    // Labels are touched only when their text differs, which saves needless layout and repaint
    // work on each tick.
    const auto show = [](QLabel* pLabel, const QString& strText) {
        if (pLabel->text() != strText)
            pLabel->setText(strText);
    };
    for (int i = 0; i < kTrackerCount; ++i) {
        const CTrackerStats::Tracker& t = m_stats.TrackerAt(i);
        QLabel* const* p = m_apTrackerFigures[i];
        show(p[0], QString::number(t.lDeviceValue));
        show(p[1], Fixed(t.vPosition.x, 3));
        show(p[2], Fixed(t.vPosition.y, 3));
        show(p[3], Fixed(t.vPosition.z, 3));
        show(p[4], Fixed(t.dUpdatesPerSecond, 1));
        show(p[5], AgeText(t.ageMs));
    }
    const CReportCounters& c = m_stats.Counters();
    show(m_apConnectionFigures[0], QString::number(c.m_nBytes));
    show(m_apConnectionFigures[1], QString::number(c.m_nReports));
    show(m_apConnectionFigures[2], Fixed(m_stats.ReportsPerSecond(), 1));
    show(m_apConnectionFigures[3], QString::number(c.m_nBadPairs));
    show(m_apConnectionFigures[4], QString::number(c.m_nDroppedReports));
    // Only schedules a repaint; the drawing happens when the event loop gets to it.
    m_pPlot->update();
}

// Recognizes the monitor by the type of the inner widget, so titles and object names do not
// matter. Null means that there is no area or that no monitor is in it.
QMdiSubWindow* CTrackerMonitor::Find(QMdiArea* pArea)
{
    if (pArea == nullptr)
        return nullptr;
    for (QMdiSubWindow* pWindow : pArea->subWindowList()) {
        if (qobject_cast<CTrackerMonitor*>(pWindow->widget()) != nullptr)
            return pWindow;
    }
    return nullptr;
}

CTrackerMonitor* CTrackerMonitor::Show(QMdiArea* pArea, CMediaAppState& state)
{
    if (pArea == nullptr)
        return nullptr;
    QMdiSubWindow* pWindow = Find(pArea);
    if (pWindow == nullptr) {
        // The area's new subwindow takes ownership of the monitor. Closing it deletes both and so
        // ends the timer, and the next call builds a fresh monitor with empty statistics.
        pWindow = pArea->addSubWindow(new CTrackerMonitor(state));
        pWindow->setAttribute(Qt::WA_DeleteOnClose);
        pWindow->show();
    }
    // Done for a new and an existing window alike, so asking again brings the open monitor to the
    // front.
    pArea->setActiveSubWindow(pWindow);
    return qobject_cast<CTrackerMonitor*>(pWindow->widget());
}
