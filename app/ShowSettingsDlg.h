#pragma once
// View > Show Settings...: the settings an unattended show needs that only
// the settings file held before (AutoConnect, AutoPlay, AutoReconnect,
// StaleSeconds, PlayerScreen, PlayerFullscreen, HideCursor, StartMinimized).
// Only what the user changes counts as set, so a key the file did not hold
// is written back only when it was changed here.
#include <QDialog>
#include <QStringList>

class CMediaSettings;
class QCheckBox;
class QListWidget;
class QSpinBox;

class CShowSettingsDlg : public QDialog {
    Q_OBJECT
public:
    // The keys that act only from the next start of the program.
    static const QStringList& NextStartKeys();

    // Shows the values of settings, which must outlive the dialog.
    explicit CShowSettingsDlg(CMediaSettings& settings, QWidget* pParent = nullptr);

    // Writes what differs from the settings into them, marking those keys
    // as set; returns their names, in the dialog's order.
    QStringList Apply();

    // The controls, named by their keys, for tests and assistive technology.
    QCheckBox* Check(const char* pszKey) const;
    QSpinBox* StaleSecondsBox() const { return m_pStaleSeconds; }
    QListWidget* ScreenList() const { return m_pScreens; }
    // The screen number chosen (0 the whole desktop).
    int ChosenScreen() const;

private:
    void MarkChosenScreen();

    CMediaSettings& m_settings;
    QSpinBox* m_pStaleSeconds = nullptr;
    QListWidget* m_pScreens = nullptr;
};
