// File attributes and forced removal over the platform's attribute calls.
#include "tools/FileAttributes.h"

#include <win32/FileSystem.h>

#include "tools/ToolsException.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& path)
{
    throw Corvane::LumagrabStudio::Tools::Exception(what + ("\"" + path + "\" file"), 0);
}

} // namespace

void SetReadOnly(const std::string& path)
{
    if (!SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY))
        Fail("Unable to set read-only attribute on the ", path);
}

bool IsReadOnly(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        Fail("Unable to retrieve attributes for the ", path);
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void ForceRemoveFile(const std::string& path)
{
    if (!SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL))
        Fail("Unable to remove read-only attribute on the ", path);
    if (!DeleteFileA(path.c_str()))
        Fail("Unable to remove the ", path);
}
