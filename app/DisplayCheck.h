#pragma once
// Whether the X display the program is about to use can be opened, asked
// before Qt is: Qt's own answer to a missing display is an abort.
#include <QStringList>
#include <optional>
#include <string>

// The display Qt would open for these arguments and environment: the value
// of -display (or --display) when given, else DISPLAY ("" when unset).
// nullopt when Qt will not use X at all (another platform is chosen).
std::optional<std::string> DisplayQtWouldOpen(const QStringList& arguments);
// True when an X connection to strName ("" for DISPLAY) can be made.
bool CanOpenDisplay(const std::string& strName);
