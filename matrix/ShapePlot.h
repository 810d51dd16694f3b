#pragma once
// A small live plot of one row axis over the last seconds: the value before
// shaping and after it, drawn in paintEvent from the series it is given.
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <vector>

class QPainter;

class CShapePlot : public QWidget {
    Q_OBJECT
public:
    explicit CShapePlot(QWidget* pParent = nullptr);

    // Points are (seconds before now, value), oldest first; dSpan is the
    // width of the time axis in seconds.
    void SetSeries(std::vector<QPointF> before, std::vector<QPointF> after, double dSpan);
    const std::vector<QPointF>& Before() const { return m_before; }
    const std::vector<QPointF>& After() const { return m_after; }

    QSize sizeHint() const override { return {360, 140}; }
    QSize minimumSizeHint() const override { return {200, 90}; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    std::vector<QPointF> m_before;
    std::vector<QPointF> m_after;
    double m_dSpan = 5.0;
};

// The frame of a plot of values dLow..dHigh on widget: the box and the two
// values at its left. A range too small to draw is widened first. Returns
// the area inside the box, empty when the widget is too small for one.
QRectF PaintPlotFrame(QPainter& painter, const QWidget& widget, double& dLow, double& dHigh);
