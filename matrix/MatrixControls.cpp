#include "MatrixControls.h"

#include "Font.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QLineEdit>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QVariant>
#include <algorithm>

namespace {
const char kIdProperty[] = "ctrlId";
}

void SetControlId(QWidget* pControl, int nID)
{
    pControl->setProperty(kIdProperty, nID);
}

int ControlId(const QWidget* pControl)
{
    return pControl ? pControl->property(kIdProperty).toInt() : 0;
}

QWidget* FindControl(const QWidget* pRoot, int nID)
{
    if (pRoot == nullptr)
        return nullptr;
    const QList<QWidget*> widgets = pRoot->findChildren<QWidget*>();
    for (QWidget* p : widgets) {
        if (ControlId(p) == nID)
            return p;
    }
    return nullptr;
}

void ApplySettingsFont(QWidget* pWidget, const CFont* pFont)
{
    if (pFont == nullptr)
        return;
    if (const QFont* pQFont = pFont->GetSafeHandle())
        pWidget->setFont(*pQFont);
}

CMatrixComboBox::CMatrixComboBox(QWidget* pParent, int nDropHeight) : QComboBox(pParent), m_nDropHeight(nDropHeight)
{
    // Styles that show a drop-down list as a menu place it over the box and
    // make it as tall as the screen; the list form below the box keeps the
    // height that the layout gives it.
    setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
}

void CMatrixComboBox::showPopup()
{
    // Row height depends on font and style, so it is measured when the list opens.
    const int nListHeight = m_nDropHeight - height();
    const int nRowHeight = count() > 0 ? view()->sizeHintForRow(0) : 0;
    if (nRowHeight > 0)
        setMaxVisibleItems(std::max(1, nListHeight / nRowHeight));
    QComboBox::showPopup();
}

void CMatrixComboBox::changeEvent(QEvent* pEvent)
{
    // The style sheet gives the line edit of an editable box a font of its
    // own when it is polished, so the box's later font does not reach it.
    if (pEvent->type() == QEvent::FontChange && lineEdit() != nullptr)
        lineEdit()->setFont(font());
    QComboBox::changeEvent(pEvent);
}

void CMatrixComboBox::paintEvent(QPaintEvent* pEvent)
{
    if (isEditable()) {
        QComboBox::paintEvent(pEvent);  // the line edit draws the text
        return;
    }
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    option.currentText = painter.fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width() - 2);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
