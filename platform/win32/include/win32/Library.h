// Loading shared libraries the way the Windows loader does for our code.
#pragma once

#include <string>
#include <vector>

#include <win32/Types.h>

// "X" (no folder, no extension) and "X.dll" load libX.so: first from the folder of the
// running program, then from the folders given to win32::SetLibrarySearchFolder, then
// through the system's library path. Never from the current directory. A name with a
// folder or a ".so" is used as given. Failures return null with GetLastError()
// ERROR_MOD_NOT_FOUND or ERROR_BAD_FORMAT, and win32::LastLoadErrorText() says why.
HMODULE LoadLibraryA(LPCSTR fileName);
// A module exporting DllMain (extern "C" BOOL DllMain(HINSTANCE, DWORD, LPVOID)) gets
// DLL_PROCESS_ATTACH on its first load through LoadLibraryA and DLL_PROCESS_DETACH
// when FreeLibrary drops its last load; a FALSE answer to the attach fails the load with
// ERROR_DLL_INIT_FAILED. Thread notifications are not sent.
HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE reserved, DWORD flags);
// Accepts the plain name and the decorated stdcall form "_Name@N". Failure: null with
// ERROR_PROC_NOT_FOUND (ERROR_INVALID_HANDLE for a null module).
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);
BOOL DisableThreadLibraryCalls(HMODULE module);
// nullptr: the program itself. A name: an already loaded library, without a new reference.
HMODULE GetModuleHandleA(LPCSTR moduleName);
// Full path of the module (nullptr: the program). Returns the length copied; when size is
// too small the text is cut, terminated, and ERROR_INSUFFICIENT_BUFFER set.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

namespace win32 {

// Adds a folder searched for bare library names after the program's own folder.
void SetLibrarySearchFolder(const std::string& folder);
// Removes every folder added with SetLibrarySearchFolder.
void ClearLibrarySearchFolders();
std::vector<std::string> LibrarySearchFolders();
// Folder of the running program (no trailing slash).
std::string ExecutableFolder();

} // namespace win32
