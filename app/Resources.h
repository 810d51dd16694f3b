#pragma once
// The program's resources as tables: menus, the accelerator table, the
// toolbar, the icons, the About box's texts and the version block. The frames
// are built from these.
#include "CommandIds.h"
#include "StringTable.h"

#include <QIcon>
#include <QKeyCombination>
#include <span>

struct MenuItem {
    const char* pszText;  // null: a separator
    unsigned nID;
    bool bGrayed = false;
};

struct MenuPopup {
    const char* pszTitle;
    std::span<const MenuItem> items;
};

struct Accelerator {
    QKeyCombination key;
    unsigned nID;
};

// Menu nIDResource (128, 129 or 106); empty when there is none.
std::span<const MenuPopup> LoadMenu(unsigned nIDResource);
// Accelerator table nIDResource; only 128 exists.
std::span<const Accelerator> LoadAccelerators(unsigned nIDResource);
// The buttons of toolbar nIDResource, left to right; ID_SEPARATOR is a gap.
std::span<const unsigned> LoadToolBarButtons(unsigned nIDResource);
// Makes the program's resource files (":/icons", ":/toolbar") available; idempotent.
void InitResources();
// Width and height of one toolbar button image.
inline constexpr int kToolBarButtonWidth = 16;
inline constexpr int kToolBarButtonHeight = 15;
// The image of toolbar button nID; empty when the resources have none.
QIcon LoadToolBarImage(unsigned nID);
// Icon nIDResource: 128 the main window, 129 the connection panel, 106 the matrix panel.
QIcon LoadIcon(unsigned nIDResource);

// The status text and the tooltip of command nID, from its string-table prompt.
QString CommandStatusText(unsigned nID);
QString CommandToolTip(unsigned nID);

// Dialog 100, the About box.
inline constexpr const char* kAboutCaption = "About VeltraneMedia";
inline constexpr const char* kAboutVersionLine = "Veltrane(tm) Media 1.0.1 (010305)";
inline constexpr const char* kAboutNoticeLine = "Copyright \u00a9 2001 Veltrane. All rights reserved.";

// The version block.
struct VersionInfo {
    static constexpr const char* pszVersion = VELTRANE_VERSION;  // "1.0.1.10305"
    static constexpr const char* pszVersionText = "1, 0, 1, 10305";
    static constexpr const char* pszFileDescription = "Veltrane Media Client";
    static constexpr const char* pszInternalName = "VeltraneMedia";
    static constexpr const char* pszOriginalFilename = "VeltraneMedia.EXE";
    static constexpr const char* pszProductName = "Veltrane(tm) Media Client";
    static constexpr const char* pszLegalCopyright = "Copyright (C) 2001 Veltrane";
    static constexpr const char* pszLegalTrademarks = "Veltrane is a trademark of Veltrane.";
};
