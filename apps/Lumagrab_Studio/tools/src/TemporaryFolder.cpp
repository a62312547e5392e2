// The private temporary folder of the camera-file update.
#include "tools/TemporaryFolder.h"

#include <vector>

#include <win32/FileSystem.h>

#include "tools/ToolsException.h"

std::string GetTempFolder()
{
    DWORD needed = GetTempPathA(0, nullptr);
    if (needed != 0) {
        std::vector<char> buffer(needed + 1);
        DWORD length = GetTempPathA(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length != 0 && length < buffer.size())
            return std::string(buffer.data(), length);
    }
    throw Corvane::LumagrabStudio::Tools::Exception("Unable to find a private temporary folder.", 0);
}
