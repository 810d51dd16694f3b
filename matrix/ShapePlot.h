#pragma once
// A small live plot of one row axis over the last seconds: the value before
// shaping and after it, drawn in paintEvent from the series it is given.
#include <QPointF>
#include <QWidget>
#include <vector>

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
