/*
 * Draws two series of timed values, before and after shaping, as lines over a common time and
 * value axis. SetSeries stores the points and schedules a repaint; paintEvent then finds the value
 * range over both series, has PaintPlotFrame draw the box and its labels, and maps the points into
 * the returned area. PaintPlotFrame may widen the range it is given, so the mapping has to use the
 * range as it stands after that call.
 */
#include "ShapePlot.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {
const QColor kBeforeColour(150, 150, 150);
const QColor kAfterColour(20, 90, 200);
}

CShapePlot::CShapePlot(QWidget* pParent) : QWidget(pParent)
{
    // Qt no longer clears the background, so paintEvent has to fill the whole widget first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void CShapePlot::SetSeries(std::vector<QPointF> before, std::vector<QPointF> after, double dSpan)
{
    m_before = std::move(before);
    m_after = std::move(after);
    // The span is a divisor in paintEvent. Zero, a negative value or NaN fails the comparison and
    // becomes 5 seconds.
    m_dSpan = dSpan > 0.0 ? dSpan : 5.0;
    update();
}

QRectF PaintPlotFrame(QPainter& painter, const QWidget& widget, double& dLow, double& dHigh)
{
    // A flat series would make the scale divide by zero. The limit grows with the value's size,
    // and a constant 3 is drawn on the range 2.5 to 3.5, in the middle of the box.
    if (dHigh - dLow < 1e-9 * std::max(1.0, std::abs(dHigh))) {
        dLow -= 0.5;
        dHigh += 0.5;
    }
    const QPalette& palette = widget.palette();
    const QFontMetrics metrics = painter.fontMetrics();
    const int nLine = metrics.height();
    const QString strHigh = QString::number(dHigh, 'g', 6), strLow = QString::number(dLow, 'g', 6);
    const int nLabelWidth = std::max(metrics.horizontalAdvance(strHigh), metrics.horizontalAdvance(strLow)) + 6;
    // Half a text line stays free above, so the upper label can be centred on the box's top edge;
    // below, one and a half lines plus 4 pixels hold the lower label and the time line.
    const QRectF area(nLabelWidth, nLine / 2.0, widget.width() - nLabelWidth - 6.0, widget.height() - 2.0 * nLine - 4.0);
    if (area.width() < 10 || area.height() < 10)
        return QRectF();
    painter.setPen(palette.color(QPalette::Mid));
    painter.drawRect(area);
    painter.setPen(palette.color(QPalette::Text));
    painter.drawText(QRectF(0, area.top() - nLine / 2.0, nLabelWidth - 4, nLine), Qt::AlignRight | Qt::AlignVCenter,
                     strHigh);
    painter.drawText(QRectF(0, area.bottom() - nLine / 2.0, nLabelWidth - 4, nLine),
                     Qt::AlignRight | Qt::AlignVCenter, strLow);
    return area;
}

void CShapePlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    const QFontMetrics metrics = painter.fontMetrics();
    const int nLine = metrics.height();

    // Starting from reversed infinities, the first finite value sets both ends. If there is none,
    // dLow stays above dHigh and the plot counts as empty.
    double dLow = INFINITY, dHigh = -INFINITY;
    for (const auto* pSeries : {&m_before, &m_after}) {
        for (const QPointF& p : *pSeries) {
            if (std::isfinite(p.y())) {
                dLow = std::min(dLow, p.y());
                dHigh = std::max(dHigh, p.y());
            }
        }
    }
    const bool bEmpty = !(dLow <= dHigh);
    if (bEmpty) {
        dLow = 0.0;
        dHigh = 1.0;
    }
    const QRectF area = PaintPlotFrame(painter, *this, dLow, dHigh);
    if (area.isEmpty())
        return;
    const QRectF timeLine(area.left(), area.bottom() + 2, area.width(), nLine);
    painter.drawText(timeLine, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("-%1 s").arg(m_dSpan));
    painter.drawText(timeLine, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("now"));

    // Legend in the time line's middle.
    const QString strBefore = QStringLiteral("before"), strAfter = QStringLiteral("after");
    const int nSwatch = 14;
    // The 16 are the two gaps of 8 that follow the words in the loop below.
    const int nLegend = 2 * nSwatch + metrics.horizontalAdvance(strBefore) + metrics.horizontalAdvance(strAfter) + 16;
    double x = timeLine.center().x() - nLegend / 2.0;
    const double yMid = timeLine.center().y();
    for (const auto& [strName, colour] : {std::pair{strBefore, kBeforeColour}, std::pair{strAfter, kAfterColour}}) {
        painter.setPen(QPen(colour, 2));
        painter.drawLine(QPointF(x, yMid), QPointF(x + nSwatch - 3, yMid));
        x += nSwatch;
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(QPointF(x, yMid + metrics.ascent() / 2.0 - 1), strName);
        x += metrics.horizontalAdvance(strName) + 8;
    }
    if (bEmpty) {
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("no updates yet"));
        return;
    }

    const auto toPixel = [&](const QPointF& p) {
        // x counts seconds back from now, so 0 lies on the right edge; with a span of 5, a point
        // 2.5 seconds old lands in the middle.
        const double dx = area.right() - p.x() / m_dSpan * area.width();
        const double dy = area.bottom() - (p.y() - dLow) / (dHigh - dLow) * area.height();
        return QPointF(dx, dy);
    };
    painter.setRenderHint(QPainter::Antialiasing);
    // Points older than the span map to the left of the box and would otherwise run over the
    // labels.
    painter.setClipRect(area);
    for (const auto& [pSeries, colour] : {std::pair{&m_before, kBeforeColour}, std::pair{&m_after, kAfterColour}}) {
        QPainterPath path;
        bool bStarted = false;
        for (const QPointF& p : *pSeries) {
            // A value that is not finite breaks the line, and the next finite point starts a new
            // piece instead of being joined across the gap.
            if (!std::isfinite(p.y())) {
                bStarted = false;
                continue;
            }
            const QPointF pixel = toPixel(p);
            if (bStarted)
                path.lineTo(pixel);
            else
                path.moveTo(pixel);
            bStarted = true;
        }
        painter.setPen(QPen(colour, pSeries == &m_after ? 2.0 : 1.0));
        painter.drawPath(path);
    }
}
