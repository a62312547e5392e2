// The recorder behind HelpCallRecorder and the viewer's shared helpers.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "htmlhelp/htmlhelp.h"

namespace htmlhelp::internal {

class Recorder {
public:
    HWND Call(HWND owner, LPCSTR file, UINT command, DWORD_PTR data);

    mutable std::mutex lock;
    std::vector<HelpCall> calls;
    bool refuse = false;
};

// The installed recorder, or null.
Recorder* InstalledRecorder();
void InstallRecorder(Recorder* recorder);

void SetProgram(const std::string& program);
// The commands that show something in the viewer window (and answer it).
bool IsDisplayCommand(UINT command);
DWORD_PTR NextCookie();

} // namespace htmlhelp::internal
