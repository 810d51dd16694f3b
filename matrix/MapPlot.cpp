/*
 * Draws a mapping curve scaled to fill its frame, with dashed lines at the ends of the input range
 * and a dot for the latest input. SetCurve stores the data and requests a repaint; paintEvent
 * derives the scales from the stored points every time.
 */
#include "MapPlot.h"

#include "ShapePlot.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {
const QColor kCurveColour(20, 90, 200);
const QColor kNowColour(220, 110, 20);

QString Label(double d)
{
    // Five significant digits keep labels short: 1920.5 stays as it is, while 123456 becomes
    // 1.2346e+05.
    return QString::number(d, 'g', 5);
}
}

CMapPlot::CMapPlot(QWidget* pParent) : QWidget(pParent)
{
    // Qt no longer clears the background with this attribute, so paintEvent must fill the whole
    // widget first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void CMapPlot::SetCurve(std::vector<QPointF> curve, double dIn0, double dIn1, std::optional<QPointF> now)
{
    m_curve = std::move(curve);
    m_dIn0 = dIn0;
    m_dIn1 = dIn1;
    m_now = now;
    update();
}

void CMapPlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    const QFontMetrics metrics = painter.fontMetrics();
    const int nLine = metrics.height();
    if (m_curve.size() < 2) {
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("no mapping to show"));
        return;
    }

    // Takes the horizontal extent from the end points, so the curve must be sorted by input and
    // its ends must differ: toPixel divides by their distance.
    const double dLeft = m_curve.front().x(), dRight = m_curve.back().x();
    double dLow = INFINITY, dHigh = -INFINITY;
    for (const QPointF& p : m_curve) {
        dLow = std::min(dLow, p.y());
        dHigh = std::max(dHigh, p.y());
    }
    const QRectF area = PaintPlotFrame(painter, *this, dLow, dHigh);
    if (area.isEmpty())
        return;
    const auto toPixel = [&](const QPointF& p) {
        // For a curve from -2 to 2 in an area starting at 40 and 200 wide, input 1 lands at 40 +
        // 3/4 * 200 = 190. The vertical formula subtracts because pixel rows count downwards.
        const double dx = area.left() + (p.x() - dLeft) / (dRight - dLeft) * area.width();
        const double dy = area.bottom() - (p.y() - dLow) / (dHigh - dLow) * area.height();
        return QPointF(dx, dy);
    };

    // The input range, its ends named on the in scale below.
    for (const double dIn : {m_dIn0, m_dIn1}) {
        const double x = toPixel(QPointF(dIn, dLow)).x();
        painter.setPen(QPen(palette().color(QPalette::Mid), 1, Qt::DashLine));
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        painter.setPen(palette().color(QPalette::Text));
        const QString strIn = Label(dIn);
        const double dWidth = metrics.horizontalAdvance(strIn) + 4.0;
        // Slides a label near the border back inside: centred on 5 with width 40 it would start at
        // -15, so it starts at 0.
        const double dLabelLeft = std::clamp(x - dWidth / 2.0, 0.0, width() - dWidth);
        painter.drawText(QRectF(dLabelLeft, area.bottom() + 1, dWidth, nLine), Qt::AlignCenter, strIn);
    }

    painter.setRenderHint(QPainter::Antialiasing);
    // Set only after the labels, which lie below the area and would be clipped. The 3 pixel margin
    // leaves room for the pen's width at the edges.
    painter.setClipRect(area.adjusted(-3, -3, 3, 3));
    QPainterPath path;
    path.moveTo(toPixel(m_curve.front()));
    for (size_t i = 1; i < m_curve.size(); ++i)
        path.lineTo(toPixel(m_curve[i]));
    painter.setPen(QPen(kCurveColour, 2.0));
    painter.drawPath(path);
    // Clamping would pass a NaN straight through to the pixel position, so a point that is not
    // finite gets no dot.
    if (m_now && std::isfinite(m_now->x()) && std::isfinite(m_now->y())) {
        // An input beyond the plot shows at its edge.
        const QPointF pixel =
            toPixel(QPointF(std::clamp(m_now->x(), dLeft, dRight), std::clamp(m_now->y(), dLow, dHigh)));
        painter.setPen(Qt::NoPen);
        painter.setBrush(kNowColour);
        painter.drawEllipse(pixel, 4.0, 4.0);
    }
}
