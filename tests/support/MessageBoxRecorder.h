#pragma once
// Records every message box text instead of showing a box; optionally runs a
// callback while the "box" is open, which stands for its nested event loop.
#include <functional>
#include <string>
#include <vector>

class MessageBoxRecorder {
public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    // Runs while a box is "open"; e.g. processes events or feeds more input.
    std::function<void(const std::string&)> whileOpen;
    std::vector<std::string> texts;
};
