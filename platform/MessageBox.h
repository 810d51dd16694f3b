#pragma once
// Modal message boxes with an OK button and the caption "VeltraneMedia".
// A box runs a nested event loop, so socket events are handled while it is open.
#include <functional>
#include <string>
#include <string_view>

// Shows a modal box with OK, its text as plain text (never markup). Returns
// when the user closes it.
//
// Storms of errors never stack boxes: while a box of the same kind or text
// is open (kind: the text itself unless given), a further box is not shown; the open
// one counts it ("and N more") and the call returns at once.
void AfxMessageBox(const std::string& text);
void AfxMessageBox(const std::string& text, std::string_view kind);
// Shows the string-table entry nID.
void AfxMessageBox(unsigned nID);

// Test seam: when set, boxes go to the handler instead of the screen.
using MessageBoxHandler = std::function<void(const std::string&)>;
void SetMessageBoxHandler(MessageBoxHandler handler);

// True while a message box (or its handler) is running.
bool IsMessageBoxOpen();
// How many boxes of that kind were folded into the one open now (0 when
// none is open).
int MessageBoxRepeats(std::string_view kind);
// The text of a box that counts n more, as it shows.
std::string MessageBoxTextWithRepeats(const std::string& text, int nRepeats);
