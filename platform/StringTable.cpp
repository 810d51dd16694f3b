/*
 * Looks up texts by number in a hash map that is built once and not changed afterwards. Both
 * public functions go through the same map, so an id that one reports as present is one the other
 * can load. The map holds pointers to UTF-8 literals, and a QString is made from one at each
 * successful lookup. Placeholders and line feeds are handed over as stored, so filling in or
 * splitting a text is left to the caller. No setup call is needed, because the first lookup builds
 * the map.
 */
#include "StringTable.h"

#include <unordered_map>

namespace {
// The map sits inside a function so that it exists at the first call, even one made while another
// source file's globals are being initialised. The language lets one thread build it while others
// arriving at the same time wait; later calls only read.
const std::unordered_map<unsigned, const char*>& Table()
{
    // Each id must appear once: a second entry with the same number compiles, but the map keeps
    // just one of the two. Entries 106 and 129 hold seven fields split by line feeds, and empty
    // fields keep the later ones in position: in 129 the two after the second Veltro leave
    // VeltraneMedia.Document sixth, where 106 has its own such name. The prompts from 32800 follow
    // the order of the row labels from 2301, so offset 2 is Rate in both 2303 and 32802.
    static const std::unordered_map<unsigned, const char*> table = {
        {100, "OLE initialization failed.  Make sure that the OLE libraries are the correct version."},
        {104, "Windows sockets initialization failed."},
        {106, "\nMediaMatrixView\nMediaM\nMediaM Files (*.med)\n.med\nMediaMatrixView.Document\nMediaM Document"},
        {128, "VeltraneMedia"},
        {129, "\nVeltro\nVeltro\n\n\nVeltraneMedia.Document\nVeltro Document"},
        {2201, "Control"}, {2202, "Server"}, {2203, "Device"}, {2204, "X"}, {2205, "Y"},
        {2206, "Z"}, {2207, "Offset"}, {2208, "Scale"}, {2209, "Current"}, {2210, "Apply"},
        {2301, "File"}, {2302, "Enable"}, {2303, "Rate"}, {2304, "Size"}, {2305, "Position"},
        {2306, "Blank"}, {2307, "Volume"}, {2308, "Balance"}, {2309, "Mute"},
        {2310, "File List"},
        {57344, "VeltraneMedia"},
        {57345, "Ready"},
        {61447, "VeltraneMedia Control"},
        {61448, "VeltraneMedia Setup"},
        {61449, "Socket send error occurred: %lu (%s)"},
        {61450, "No Socket object available to start reporting"},
        // Command prompts: status-bar text, a line feed, the tooltip.
        {57600, "Create a new document\nNew"},
        {57601, "Open an existing document\nOpen"},
        {57602, "Close the active document\nClose"},
        {57603, "Save the active document\nSave"},
        {57604, "Save the active document with a new name\nSave As"},
        {57606, "Change the printer and printing options\nPrint Setup"},
        {57607, "Print the active document\nPrint"},
        {57609, "Display full pages\nPrint Preview"},
        {57616, "Open this document"}, {57617, "Open this document"}, {57618, "Open this document"},
        {57619, "Open this document"}, {57620, "Open this document"}, {57621, "Open this document"},
        {57622, "Open this document"}, {57623, "Open this document"}, {57624, "Open this document"},
        {57625, "Open this document"}, {57626, "Open this document"}, {57627, "Open this document"},
        {57628, "Open this document"}, {57629, "Open this document"}, {57630, "Open this document"},
        {57631, "Open this document"},
        {57634, "Copy the selection and put it on the Clipboard\nCopy"},
        {57635, "Cut the selection and put it on the Clipboard\nCut"},
        {57637, "Insert Clipboard contents\nPaste"},
        {57643, "Undo the last action\nUndo"},
        {57648, "Open another window for the active document\nNew Window"},
        {57649, "Arrange icons at the bottom of the window\nArrange Icons"},
        {57650, "Arrange windows so they overlap\nCascade Windows"},
        {57651, "Arrange windows as non-overlapping tiles\nTile Windows"},
        {57664, "Display program information, version number and copyright\nAbout"},
        {57665, "Quit the application; prompts to save documents\nExit"},
        {57680, "Switch to the next window pane\nNext Pane"},
        {57681, "Switch back to the previous window pane\nPrevious Pane"},
        {32800, "Map the File row's range, smoothing and hysteresis\nMap File"},
        {32801, "Map the Enable row's range, smoothing and hysteresis\nMap Enable"},
        {32802, "Map the Rate row's range, smoothing and hysteresis\nMap Rate"},
        {32803, "Map the Size row's range, smoothing and hysteresis\nMap Size"},
        {32804, "Map the Position row's range, smoothing and hysteresis\nMap Position"},
        {32805, "Map the Blank row's range, smoothing and hysteresis\nMap Blank"},
        {32806, "Map the Volume row's range, smoothing and hysteresis\nMap Volume"},
        {32807, "Map the Balance row's range, smoothing and hysteresis\nMap Balance"},
        {32808, "Map the Mute row's range, smoothing and hysteresis\nMap Mute"},
        {59392, "Show or hide the toolbar\nToggle ToolBar"},
        {59393, "Show or hide the status bar\nToggle StatusBar"},
        {32771, "Show the trackers and the connection live\nTrackers"},
        {32772, "Show the player window full screen on its screen, or back in its place\nPlayer Fullscreen"},
        {32773, "Show the log of connections, alarms, files and refused calls\nLog"},
        {32774, "Choose how the show starts, connects, alarms and shows its player\nShow Settings"},
        // Prompts of commands that no menu here offers, in the same form.
        {57605, "Save a copy of the active document under a new name\nSave Copy As"},
        {57632, "Erase the selection\nErase"},
        {57633, "Erase everything\nErase All"},
        {57636, "Find the given text\nFind"},
        {57640, "Repeat the last action\nRepeat"},
        {57641, "Replace the given text with other text\nReplace"},
        {57642, "Select the whole document\nSelect All"},
        {57644, "Redo the action last undone\nRedo"},
        {57652, "Arrange windows side by side as non-overlapping tiles\nTile Windows"},
        {57653, "Split the active window into panes\nSplit"},
        {61445, "Close print preview\nClose Preview"},
        // The window system menu.
        {61184, "Change the size of the window"},
        {61185, "Change the position of the window"},
        {61186, "Reduce the window to an icon"},
        {61187, "Enlarge the window to its full size"},
        {61188, "Switch to the next document window"},
        {61189, "Switch to the previous document window"},
        {61190, "Close the active window and prompts to save the documents"},
        {61202, "Restore the window to its normal size"},
        {61203, "Switch to another program through the task list"},
        {61215, "Activate this window"},
        // The document layer's messages and dialogs.
        {61697, "The document %1 could not be opened."},
        {61698, "The document %1 could not be saved."},
        {61700, "The document could not be created."},
        {61701, "&Document type:"},
        {61702, "All Files (*)"},
        {61703, "Untitled"},
        {59136, "EXT"}, {59137, "CAP"}, {59138, "NUM"}, {59139, "SCRL"}, {59140, "OVR"}, {59141, "REC"},
    };
    // The reference stays valid until static objects are destroyed at program exit, so callers
    // need no copy of the map.
    return table;
}
}

// The caller owns the returned string and may change it without touching the table. For example,
// 57345 gives "Ready", while 57608, which has no entry, gives a null QString.
QString LoadResString(unsigned nID)
{
    // The end check must come before it->second is read, since the end iterator has no entry
    // behind it.
    auto it = Table().find(nID);
    return it == Table().end() ? QString() : QString::fromUtf8(it->second);
}

// Tests the key alone and makes no QString, so an entry with an empty text would still count as
// present, which LoadResString's result cannot show through isEmpty().
bool HasResString(unsigned nID)
{
    return Table().count(nID) != 0;
}
