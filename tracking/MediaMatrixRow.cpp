/*
 * Holds a row's mapping data and keeps the map text and its parsed ranges in step: SetMapText sets
 * both, SetMap goes through it, and CopyMapping copies the pair.
 */
#include "MediaMatrixRow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

CMediaMatrixRow::~CMediaMatrixRow()
{
    // Reverse creation order; controls already gone with their panel are null.
    QWidget* controls[] = {m_buttonApply.data(), m_editCurrent.data(), m_editScale.data(), m_editOffset.data(),
                           m_checkZ.data(),      m_checkY.data(),      m_checkX.data(),    m_deviceBox.data(),
                           m_serverBox.data(),   m_label.data()};
    for (QWidget* p : controls)
        delete p;
}

// The running filter state in m_shaper and m_history is not copied; it stays this row's own.
void CMediaMatrixRow::CopyMapping(const CMediaMatrixRow& other)
{
    m_nServerIndex = other.m_nServerIndex;
    m_nDeviceIndex = other.m_nDeviceIndex;
    m_bUseX = other.m_bUseX;
    m_bUseY = other.m_bUseY;
    m_bUseZ = other.m_bUseZ;
    m_dOffset = other.m_dOffset;
    m_dScale = other.m_dScale;
    m_strMap = other.m_strMap;
    m_map = other.m_map;
    m_shaping = other.m_shaping;
}

void CMediaMatrixRow::SetMapText(std::optional<std::string> text, std::vector<RowMapError>* pErrors)
{
    // Parse first: the move below leaves the string in text unspecified.
    m_map = text ? ParseRowMap(*text, pErrors) : RowMap{};
    m_strMap = std::move(text);
}

bool CMediaMatrixRow::SetMap(const RowMap& map)
{
    // With a key present, even an empty map goes on and replaces the old text.
    if (map.IsEmpty() && !m_strMap)
        return false;
    // Going through the text makes m_map exactly what parsing the stored key gives.
    SetMapText(FormatRowMap(map));
    return true;
}
