#include "MatrixControls.h"

#include "Font.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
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
    // A widget that has the font from its parent already keeps it that way:
    // setting it again would make a combo box build its list at once.
    if (const QFont* pQFont = pFont->GetSafeHandle(); pQFont != nullptr && pWidget->font() != *pQFont)
        pWidget->setFont(*pQFont);
}

namespace {
// Styles that show a drop-down list as a menu place it over the box and make
// it as tall as the screen; the list form below the box keeps the height that
// the layout gives it. One style for all the boxes: a style sheet of their
// own would give each box a style of its own, at a cost that dominated the
// building of the matrix panel.
class CListPopupStyle : public QProxyStyle {
public:
    CListPopupStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

    int styleHint(StyleHint eHint, const QStyleOption* pOption, const QWidget* pWidget,
                  QStyleHintReturn* pReturn) const override
    {
        if (eHint == SH_ComboBox_Popup)
            return 0;
        return QProxyStyle::styleHint(eHint, pOption, pWidget, pReturn);
    }
};

QStyle* ListPopupStyle()
{
    // The application's child: it goes after the last widget, which the
    // application destroys first.
    static QPointer<QStyle> pStyle;
    if (pStyle == nullptr) {
        pStyle = new CListPopupStyle;
        pStyle->setParent(QCoreApplication::instance());
    }
    return pStyle;
}
}  // namespace

CMatrixComboBox::CMatrixComboBox(QWidget* pParent, int nDropHeight) : QComboBox(pParent), m_nDropHeight(nDropHeight)
{
    m_bTakingStyle = true;
    setStyle(ListPopupStyle());
    m_bTakingStyle = false;
}

void CMatrixComboBox::changeEvent(QEvent* pEvent)
{
    // A combo box answers a change of style by making its list, with its
    // view, frame and scroll bars, to restyle it. Here there is no list yet:
    // it is made when first needed, in the box's style by then, so the
    // panel's eighteen boxes do not all make one at start-up.
    if (m_bTakingStyle && pEvent->type() == QEvent::StyleChange) {
        QWidget::changeEvent(pEvent);
        return;
    }
    QComboBox::changeEvent(pEvent);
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
