#pragma once
// The matrix panel's Current column: each row's Current edit shows what its
// property holds after the values the row gave it, read from the player
// window on a timer (never on a report), empty until the row first acts. A
// row with per-axis ranges shows its value in the link colour, with the
// ranges in its tooltip.
#include "MediaProperty.h"
#include "RangeMap.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>
#include <utility>

class CMediaAppState;
class QLineEdit;

class CCurrentColumn : public QObject {
public:
    static constexpr int kRefreshInterval = 100;  // ms: at most ten refreshes a second

    // Starts refreshing the Current edits of state's rows.
    CCurrentColumn(CMediaAppState& state, QObject* pParent);

    // Reads every property's state now and shows it.
    void Refresh();

private:
    void ShowMapped(QLineEdit* pEdit, const QString& strNote);

    CMediaAppState& m_state;
    QTimer m_timer;
};

// The Current text of a property's state: "w, h" for Size, "x, y" for
// Position, two decimals for Rate, an integer for the rest; "" without one.
QString CurrentText(MediaProperty eProperty, const std::optional<std::pair<double, double>>& state);

// The tooltip of a mapped row's Current edit: "Mapped: X:-2,2,0,1920 (Y, Z:
// Offset and Scale)"; "" for a row without ranges.
QString MappedNote(const RowMap& map);
