/*
 * Polls the player window on a repeating timer and writes the results into the rows' Current
 * edits. Each timeout runs Refresh, which formats a property's state with CurrentText and hands
 * the note from MappedNote to ShowMapped. Text, tooltip and palette are written only on a
 * difference, so a tick without changes rewrites nothing.
 */
#include "CurrentColumn.h"

#include "MediaAppState.h"

#include <QLineEdit>
#include <QPalette>

namespace {
QString Integer(double d)
{
    // The cast drops the fraction toward zero rather than rounding: 3.9 shows as 3 and -0.5 as 0.
    return QString::number(static_cast<long long>(d));
}
}

QString CurrentText(MediaProperty eProperty, const std::optional<std::pair<double, double>>& state)
{
    if (!state)
        return QString();
    const auto [a, b] = *state;
    switch (eProperty) {
    case MediaProperty::Size:
    case MediaProperty::Position: return Integer(a) + QStringLiteral(", ") + Integer(b);
    case MediaProperty::Rate: return QString::number(a, 'f', 2);
    default: return Integer(a);
    }
}

QString MappedNote(const RowMap& map)
{
    if (map.IsEmpty())
        return QString();
    QStringList left;
    for (int i = 0; i < 3; ++i) {
        if (!map.axes[size_t(i)])
            left << QString::fromLatin1(AxisName(i));
    }
    QString strNote = QStringLiteral("Mapped: %1").arg(QString::fromStdString(FormatRowMap(map)));
    if (!left.isEmpty())
        strNote += QStringLiteral(" (%1: Offset and Scale)").arg(left.join(QStringLiteral(", ")));
    return strNote;
}

CCurrentColumn::CCurrentColumn(CMediaAppState& state, QObject* pParent) : QObject(pParent), m_state(state)
{
    m_timer.setInterval(kRefreshInterval);
    connect(&m_timer, &QTimer::timeout, this, &CCurrentColumn::Refresh);
    m_timer.start();
}

void CCurrentColumn::Refresh()
{
    // The index serves as both row number and MediaProperty value, so the rows must stay in the
    // enum's order.
    for (int i = 0; i < kMediaPropertyCount; ++i) {
        QLineEdit* pEdit = m_state.m_settings.m_aRows[i].m_editCurrent;
        if (pEdit == nullptr)
            continue;
        const auto eProperty = static_cast<MediaProperty>(i);
        const QString strText = CurrentText(
            eProperty, m_state.m_pPlayerDlg != nullptr ? m_state.m_pPlayerDlg->PropertyState(eProperty) : std::nullopt);
        if (pEdit->text() != strText) {
            pEdit->setText(strText);
            pEdit->setCursorPosition(0);
        }
        ShowMapped(pEdit, MappedNote(m_state.m_settings.m_aRows[i].m_map));
    }
}

void CCurrentColumn::ShowMapped(QLineEdit* pEdit, const QString& strNote)
{
    // The tooltip doubles as the record of the note last shown, which spares the palette work on
    // unchanged ticks.
    if (pEdit->toolTip() == strNote)
        return;
    pEdit->setToolTip(strNote);
    // A mapped row's value in the link colour: its Offset and Scale do not
    // tell the whole story.
    if (strNote.isEmpty()) {
        pEdit->setPalette(QPalette());
    } else {
        QPalette palette = pEdit->palette();
        // CreateControls disables the Current edits, so their text is painted from the Disabled
        // group.
        palette.setColor(QPalette::Disabled, QPalette::Text, palette.color(QPalette::Active, QPalette::Link));
        pEdit->setPalette(palette);
    }
}
