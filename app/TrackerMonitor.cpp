/*
 * Shows sampled tracker figures as two tables of labels and a plot. A timer calls Refresh, which
 * samples the shared state into m_stats once, then updates the labels, the row colours and the
 * plot from it. The plot keeps a reference to the same m_stats and takes no samples itself, so
 * painting at other times shows the latest sample again. Show reuses a monitor that Find
 * recognises in the MDI area by its class, or else adds one beside the visible panels.
 */
#include "TrackerMonitor.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
// Headings and object names share one index, which is also the order in which Refresh fills p[0]
// to p[5]; a change to one needs the same change in the others.
const char* const kTrackerColumns[] = {"D", "X", "Y", "Z", "Updates/s", "Age"};
const char* const kTrackerNames[] = {"d", "x", "y", "z", "rate", "age"};
// The same holds here: titles, names and the connection figures in Refresh go by one index.
const char* const kConnectionTitles[] = {"Bytes received", "Reports received", "Reports/s", "Bad pairs",
                                         "Dropped reports"};
const char* const kConnectionNames[] = {"bytes", "reports", "rate", "badpairs", "dropped"};

QString Fixed(double d, int nDecimals)
{
    // The 'f' format keeps large and small values out of exponent notation: 12.5 with three
    // decimals is 12.500.
    return QString::number(d, 'f', nDecimals);
}

QString AgeText(const std::optional<int64_t>& ageMs)
{
    // A tracker not yet updated has no age and shows a dash; 2340 ms shows as 2.3 s.
    if (!ageMs)
        return QStringLiteral("-");
    return Fixed(static_cast<double>(*ageMs) / 1000.0, 1) + QStringLiteral(" s");
}
}

// The statistics are held by reference and must stay valid for as long as the plot can be painted.
CTrackerPlot::CTrackerPlot(const CTrackerStats& stats, QWidget* pParent) : QWidget(pParent), m_stats(stats)
{
    setMinimumSize(160, 120);
    // Qt then leaves the background alone, so paintEvent has to fill the whole widget itself, as
    // its first fillRect does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor CTrackerPlot::TrackerColour(int i)
{
    static const QColor colours[kTrackerCount] = {QColor(0xd6, 0x27, 0x28), QColor(0x1f, 0x77, 0xb4),
                                                  QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e),
                                                  QColor(0x94, 0x67, 0xbd), QColor(0x17, 0xbe, 0xcf)};
    // An index out of range gets the nearest end's colour: -1 takes the first, 6 the last.
    return colours[std::clamp(i, 0, kTrackerCount - 1)];
}

double CTrackerPlot::TickStep(double dSpan, int nSteps)
{
    // Written as a negation so that NaN is caught too. The fallback is a positive step, since a
    // step of zero would keep the grid loops from advancing.
    if (!(dSpan > 0) || nSteps < 1)
        return 1.0;
    // The raw step is split into a power of ten and a mantissa from 1 to 10, which is then rounded
    // to 1, 2, 5 or 10. A span of 12 in 5 steps gives 2.4, so the step is 2; a span of 0.4 gives
    // 0.08, mantissa 8, so the step is 0.1.
    const double dRaw = dSpan / nSteps;
    const double dPower = std::pow(10.0, std::floor(std::log10(dRaw)));
    const double dMantissa = dRaw / dPower;
    return (dMantissa < 1.5 ? 1.0 : dMantissa < 3.5 ? 2.0 : dMantissa < 7.5 ? 5.0 : 10.0) * dPower;
}

void CTrackerPlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    painter.setPen(palette().mid().color());
    // A one-pixel outline reaches one pixel beyond its rectangle to the right and below, hence the
    // -1.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const std::optional<QRectF> range = m_stats.Range();
    const QFontMetrics fm(font());
    // Room for the scale: numbers left of and below the plot, axis names at its ends.
    const QRectF view = QRectF(rect()).adjusted(fm.horizontalAdvance(QStringLiteral("-0.00")) + 10, fm.height() + 6,
                                                -(fm.height() + 8), -(2 * fm.height() + 8));
    // Before the first update only the empty frame shows. A widget too small for its margins stops
    // here too, as its view could have a negative size and turn the scale round.
    if (!range || view.width() < 20 || view.height() < 20)
        return;
    painter.setRenderHint(QPainter::Antialiasing);

    // The range seen so far, with a margin, keeping x and y to one scale; a
    // range without extent (one point) gets a unit square.
    QRectF world = *range;
    // The longer side plus a tenth becomes the side of a square: a range of 4 by 2 gives 4.4. The
    // tiny minimum keeps the extent above zero.
    const double dExtent = std::max({world.width(), world.height(), 1e-9}) * 1.1;
    const QPointF centre = world.center();
    if (range->width() == 0 && range->height() == 0)
        world = QRectF(centre.x() - 0.5, centre.y() - 0.5, 1.0, 1.0);
    else
        world = QRectF(centre.x() - dExtent / 2, centre.y() - dExtent / 2, dExtent, dExtent);
    // The world is square, so the view's shorter side decides: a view of 300 by 220 pixels over
    // 4.4 units gives 50 pixels per unit.
    const double dScale = std::min(view.width(), view.height()) / world.width();
    const QPointF viewCentre = view.center();
    const auto toView = [&](const QPointF& pt) {
        // Widget y grows downwards, so y is subtracted: at 50 pixels per unit, a point one unit
        // above the centre is drawn 50 pixels higher.
        return QPointF(viewCentre.x() + (pt.x() - centre.x()) * dScale, viewCentre.y() - (pt.y() - centre.y()) * dScale);
    };

    // The scale: grid lines and numbers at round steps, in the units the
    // tracker reports its positions in.
    const double dLeft = centre.x() - view.width() / 2 / dScale, dRight = centre.x() + view.width() / 2 / dScale;
    const double dBottom = centre.y() - view.height() / 2 / dScale, dTop = centre.y() + view.height() / 2 / dScale;
    // Both axes share the step of the longer one, so the grid cells are square; 6 units give a
    // step of 1.
    const double dStep = TickStep(std::max(dRight - dLeft, dTop - dBottom), 5);
    // Just enough decimals for the step: 0.2 needs one, 1 or 5 none. The small addition keeps a
    // logarithm that rounds to just under a whole number from costing an extra decimal.
    const int nDecimals = std::max(0, -static_cast<int>(std::floor(std::log10(dStep) + 1e-9)));
    QColor grid = palette().mid().color();
    grid.setAlpha(90);
    const QColor text = palette().text().color();
    // Starts at the first multiple of the step inside the view: from -2.3 with step 1 that is -2.
    // The tolerance keeps a last line at the edge that rounding has pushed slightly past it.
    for (double x = std::ceil(dLeft / dStep) * dStep; x <= dRight + 1e-12; x += dStep) {
        const double vx = toView(QPointF(x, 0)).x();
        painter.setPen(grid);
        painter.drawLine(QPointF(vx, view.top()), QPointF(vx, view.bottom()));
        painter.setPen(text);
        // Repeated adding can leave a tiny remainder or a negative zero where 0 is meant; it is
        // set to 0 so that the label has no minus sign.
        const QString strTick = QString::number(std::abs(x) < dStep / 1e6 ? 0.0 : x, 'f', nDecimals);
        painter.drawText(QRectF(vx - 40, view.bottom() + 2, 80, fm.height()), Qt::AlignHCenter | Qt::AlignTop, strTick);
    }
    for (double y = std::ceil(dBottom / dStep) * dStep; y <= dTop + 1e-12; y += dStep) {
        const double vy = toView(QPointF(0, y)).y();
        painter.setPen(grid);
        painter.drawLine(QPointF(view.left(), vy), QPointF(view.right(), vy));
        painter.setPen(text);
        const QString strTick = QString::number(std::abs(y) < dStep / 1e6 ? 0.0 : y, 'f', nDecimals);
        painter.drawText(QRectF(0, vy - fm.height() / 2.0, view.left() - 4, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                         strTick);
    }
    painter.setPen(palette().mid().color());
    painter.drawRect(view);
    painter.setPen(text);
    painter.drawText(QRectF(view.left(), view.bottom() + fm.height() + 2, view.width(), fm.height()),
                     Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("X (position as reported)"));
    painter.drawText(QRectF(view.left(), 2, view.width(), fm.height()), Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("Y (position as reported)"));
    // Clipping starts only now because the scale's labels lie outside the view; the trails and
    // tracker numbers must not run over them.
    painter.setClipRect(view);

    for (int i = 0; i < kTrackerCount; ++i) {
        const CTrackerStats::Tracker& t = m_stats.TrackerAt(i);
        // No update has been seen for this tracker, so it has no place to be drawn.
        if (t.trail.empty())
            continue;
        QColor colour = TrackerColour(i);
        // The trail fades towards its oldest point.
        const size_t n = t.trail.size();
        // Each segment joins a point to the one before it, so a single point gives only the dot.
        // With four points the segments' opacities are 0.30, 0.45 and 0.60.
        for (size_t k = 1; k < n; ++k) {
            colour.setAlphaF(0.15 + 0.6 * static_cast<double>(k) / static_cast<double>(n));
            painter.setPen(QPen(colour, 2));
            painter.drawLine(toView(t.trail[k - 1]), toView(t.trail[k]));
        }
        // The colour still has the last segment's opacity; the dot must be solid.
        colour.setAlphaF(1.0);
        const QPointF at = toView(t.trail.back());
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(at, 5, 5);
        painter.setPen(palette().text().color());
        painter.drawText(at + QPointF(7, -7 + fm.ascent() / 2.0), QString::number(i));
    }
}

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
        // Figures fill three rows, then go on in the next pair of columns: the fifth, f = 4, has
        // its title in row 1, column 2 and its value in column 3.
        pConnectionGrid->addWidget(new QLabel(QString::fromLatin1(kConnectionTitles[f]), pConnection), f % 3,
                                   (f / 3) * 2);
        m_apConnectionFigures[f] = AddFigure(pConnectionGrid, f % 3, (f / 3) * 2 + 1,
                                             QStringLiteral("connection.%1").arg(QLatin1String(kConnectionNames[f])));
    }
    pLayout->addWidget(pConnection);

    m_pPlot = new CTrackerPlot(m_stats, this);
    m_pPlot->setObjectName(QStringLiteral("trackerplot"));
    // The stretch of 1 gives spare height to the plot rather than to the tables.
    pLayout->addWidget(m_pPlot, 1);

    // Refresh passes this clock's time to each sample, so the clock has to run before the first
    // one.
    m_clock.start();
    m_timer.setInterval(kRefreshInterval);
    connect(&m_timer, &QTimer::timeout, this, &CTrackerMonitor::Refresh);
    m_timer.start();
    // Fills the figures at once instead of after the first interval; it needs all the labels and
    // the plot to exist.
    Refresh();
}

QColor CTrackerMonitor::RowColour(int i) const
{
    const QLabel* pLabel = m_apTrackerFigures[i][0];
    // The fill flag decides, not the palette, which keeps a colour even while the row is unfilled.
    // The first label stands for its row, because Refresh colours all six alike; an invalid colour
    // means none.
    return pLabel->autoFillBackground() ? pLabel->palette().color(QPalette::Window) : QColor();
}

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
    // One sample for the whole refresh, so the tables, row colours and plot agree.
    m_stats.Sample(m_state, m_clock.elapsed());
    const auto show = [](QLabel* pLabel, const QString& strText) {
        // Unchanged text is not set again, which spares the labels needless work at every tick.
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
    for (int i = 0; i < kTrackerCount; ++i) {
        const std::optional<int64_t> ageMs = m_stats.TrackerAt(i).ageMs;
        const int nStale = m_state.m_settings.m_nStaleSeconds;
        // With StaleSeconds 5, an age of 999 ms is class 0, 1000 ms class 1 and 5000 ms class 2.
        // No update yet counts as 0, and a limit of zero or less turns class 2 off. The limit is
        // widened before multiplying so that a large one cannot overflow int.
        const int nAge = !ageMs || *ageMs < 1000 ? 0 : nStale > 0 && *ageMs >= int64_t(nStale) * 1000 ? 2 : 1;
        // Palettes are touched only when the class changes. The stored classes start at 0, which
        // matches labels made without a fill.
        if (nAge == m_anRowAge[i])
            continue;
        m_anRowAge[i] = nAge;
        for (QLabel* pLabel : m_apTrackerFigures[i]) {
            pLabel->setAutoFillBackground(nAge != 0);
            QPalette palette = pLabel->palette();
            // Class 0 gets amber here too, but it stays unseen because the fill was just turned
            // off.
            palette.setColor(QPalette::Window, nAge == 2 ? QColor(0xf4, 0xb0, 0xb0) : QColor(0xf6, 0xdc, 0x90));
            pLabel->setPalette(palette);
        }
    }
    const CReportCounters& c = m_stats.Counters();
    show(m_apConnectionFigures[0], QString::number(c.m_nBytes));
    show(m_apConnectionFigures[1], QString::number(c.m_nReports));
    show(m_apConnectionFigures[2], Fixed(m_stats.ReportsPerSecond(), 1));
    show(m_apConnectionFigures[3], QString::number(c.m_nBadPairs));
    show(m_apConnectionFigures[4], QString::number(c.m_nDroppedReports));
    // This only schedules a repaint; the plot reads m_stats when the event loop gets to it.
    m_pPlot->update();
}

QMdiSubWindow* CTrackerMonitor::Find(QMdiArea* pArea)
{
    if (pArea == nullptr)
        return nullptr;
    for (QMdiSubWindow* pWindow : pArea->subWindowList()) {
        // The cast goes by class, so a window's title does not matter, and a subwindow without a
        // widget gives null and is passed over.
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
        // The panels stay in view: the monitor goes to the right of them,
        // and the main window widens for it as far as its screen allows.
        QRect rcPanels;
        // Taken before the monitor is added, so that its own window is not counted among the
        // panels.
        for (QMdiSubWindow* pPanel : pArea->subWindowList())
            if (pPanel->isVisible())
                rcPanels |= pPanel->geometry();
        pWindow = pArea->addSubWindow(new CTrackerMonitor(state));
        // Without this, closing would only hide the window: the timer would go on sampling and
        // Find would still return it.
        pWindow->setAttribute(Qt::WA_DeleteOnClose);
        // The width is read just below, so the window needs its proper size first.
        pWindow->adjustSize();
        if (!rcPanels.isEmpty()) {
            // QRect::right() is the last column inside, hence the +1: panels 600 wide from 0 put
            // the monitor at x = 600. If it is 400 wide and the viewport 800, 200 pixels are
            // missing.
            const QPoint pt(rcPanels.right() + 1, rcPanels.top());
            const int nNeeded = pt.x() + pWindow->width() - pArea->viewport()->width();
            QWidget* pMain = pArea->window();
            if (nNeeded > 0 && pMain != nullptr && !pMain->isMaximized() && !pMain->isFullScreen()) {
                // The width is then capped so that the frame ends at the screen's edge: with the
                // edge at 1920, the frame's left at 1000 and 10 pixels of borders, at most 910 is
                // left.
                int nWidth = pMain->width() + nNeeded;
                if (const QScreen* pScreen = pMain->screen())
                    nWidth = std::min(nWidth, pScreen->availableGeometry().right() + 1 - pMain->frameGeometry().left()
                                                  - (pMain->frameGeometry().width() - pMain->width()));
                // Taking the larger of old and new means that the main window never shrinks here,
                // even if it already reaches past the screen.
                pMain->resize(std::max(nWidth, pMain->width()), std::max(pMain->height(), pt.y() + pWindow->height() + 80));
            }
            // The monitor goes beside the panels even where the main window could not be widened
            // enough.
            pWindow->move(pt);
        }
        pWindow->show();
    }
    // Runs for a new window and for one found, which is how an existing monitor comes to the
    // front.
    pArea->setActiveSubWindow(pWindow);
    return qobject_cast<CTrackerMonitor*>(pWindow->widget());
}
