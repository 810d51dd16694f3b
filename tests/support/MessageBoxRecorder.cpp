/*
 * Diverts message box texts into a list through a handler that captures this object and is cleared
 * on destruction.
 */
#include "MessageBoxRecorder.h"

#include "MessageBox.h"

MessageBoxRecorder::MessageBoxRecorder()
{
    SetMessageBoxHandler([this](const std::string& text) {
        texts.push_back(text);
        if (whileOpen)
            whileOpen(text);
    });
}

MessageBoxRecorder::~MessageBoxRecorder()
{
    SetMessageBoxHandler(nullptr);
}
