#pragma once
// Modal message boxes with an OK button and the caption "VeltraneMedia".
// A box runs a nested event loop, so socket events are handled while it is open.
#include <functional>
#include <string>

// Shows a modal box with OK, its text as plain text (never markup). Returns
// when the user closes it.
void AfxMessageBox(const std::string& text);
// Shows the string-table entry nID.
void AfxMessageBox(unsigned nID);

// Test seam: when set, boxes go to the handler instead of the screen.
using MessageBoxHandler = std::function<void(const std::string&)>;
void SetMessageBoxHandler(MessageBoxHandler handler);

// True while a message box (or its handler) is running.
bool IsMessageBoxOpen();
