/*
 * Polls the player window on a timer and mirrors each property's state into its row's edit:
 * Refresh fetches the pair, CurrentText formats it, and the edit is written only when the text
 * differs.
 */
#include "CurrentColumn.h"

#include "MediaAppState.h"

#include <QLineEdit>

namespace {
QString Integer(double d)
{
    // The cast cuts toward zero: 99.9 shows as 99, -0.5 as 0.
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

CCurrentColumn::CCurrentColumn(CMediaAppState& state, QObject* pParent) : QObject(pParent), m_state(state)
{
    m_timer.setInterval(kRefreshInterval);
    connect(&m_timer, &QTimer::timeout, this, &CCurrentColumn::Refresh);
    m_timer.start();
}

void CCurrentColumn::Refresh()
{
    for (int i = 0; i < kMediaPropertyCount; ++i) {
        QLineEdit* pEdit = m_state.m_settings.m_aRows[i].m_editCurrent;
        if (pEdit == nullptr)
            continue;
        const auto eProperty = static_cast<MediaProperty>(i);
        // Without a player window the state is empty, which clears the edit.
        const QString strText = CurrentText(
            eProperty, m_state.m_pPlayerDlg != nullptr ? m_state.m_pPlayerDlg->PropertyState(eProperty) : std::nullopt);
        if (pEdit->text() != strText) {
            pEdit->setText(strText);
            // setText leaves the cursor at the end; position 0 keeps the start of a long text in
            // view.
            pEdit->setCursorPosition(0);
        }
    }
}
