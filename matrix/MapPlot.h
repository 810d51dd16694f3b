#pragma once
// A small plot of one axis' mapping: the row's value (out) against the
// axis value times D (in), with the input range marked and the latest input
// as a dot on the curve.
#include <QPointF>
#include <QWidget>
#include <optional>
#include <vector>

class CMapPlot : public QWidget {
    Q_OBJECT
public:
    explicit CMapPlot(QWidget* pParent = nullptr);

    // The curve as (in, out) points in rising order of in, the input range
    // to mark, and the latest input with its output. No points: nothing to
    // plot (the fields do not give a mapping).
    void SetCurve(std::vector<QPointF> curve, double dIn0, double dIn1, std::optional<QPointF> now);
    const std::vector<QPointF>& Curve() const { return m_curve; }
    const std::optional<QPointF>& Now() const { return m_now; }

    QSize sizeHint() const override { return {220, 130}; }
    QSize minimumSizeHint() const override { return {160, 100}; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    std::vector<QPointF> m_curve;
    double m_dIn0 = 0.0;
    double m_dIn1 = 1.0;
    std::optional<QPointF> m_now;
};
