// Folders and file attributes. Device and file handles (CreateFile, ReadFile,
// DeviceIoControl) belong to the kernel layer's file objects.
#pragma once

#include <string>

#include <common/AccessRights.h>
#include <win32/Library.h> // GetModuleFileNameA
#include <win32/Types.h>

#define CSIDL_DESKTOP 0x0000
#define CSIDL_PERSONAL 0x0005
#define CSIDL_MYDOCUMENTS CSIDL_PERSONAL
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_COMMON_DOCUMENTS 0x002e
#define CSIDL_FLAG_CREATE 0x8000
#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

// A folder private to the user, with a trailing '/': $XDG_RUNTIME_DIR/lumagrab, or
// <tmp>/lumagrab-<uid> created with mode 0700 and refused unless it is a real directory
// owned by the user and closed to others. Returns the length, or the size needed when
// size is too small, or 0 with GetLastError() set.
DWORD GetTempPathA(DWORD size, LPSTR buffer);
// Creates "<path>/<first 3 of prefix><hex>.tmp" (unique == 0: a new empty file that did
// not exist; otherwise the name only). Returns the number used, 0 on failure.
UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR tempFileName);

// path must hold MAX_PATH characters. Returns S_OK, or E_INVALIDARG for an unknown folder
// (E_FAIL when it cannot be created with CSIDL_FLAG_CREATE).
HRESULT SHGetFolderPathA(HWND owner, int folder, HANDLE token, DWORD flags, LPSTR path);

// FILE_ATTRIBUTE_READONLY reflects the absence of every write bit; setting it clears
// them all, clearing it gives the owner write access back.
DWORD GetFileAttributesA(LPCSTR fileName);
BOOL SetFileAttributesA(LPCSTR fileName, DWORD attributes);
BOOL DeleteFileA(LPCSTR fileName);
BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES attributes);
BOOL RemoveDirectoryA(LPCSTR pathName);
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);

namespace win32 {

// The system's data root: $LUMAGRAB_ROOT, else $XDG_DATA_HOME/lumagrab, else
// ~/.local/share/lumagrab. Not created here.
std::string DataRoot();
// The user's application-data folder: $XDG_DATA_HOME, else ~/.local/share.
std::string ApplicationDataFolder();
// The private temporary folder of GetTempPathA (no trailing '/'), created and checked;
// empty with GetLastError() set when it cannot be made safe.
std::string TempFolder();
// errno value to Win32 error code.
DWORD ErrorFromErrno(int error);

} // namespace win32
