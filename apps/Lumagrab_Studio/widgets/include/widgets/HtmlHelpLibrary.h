// The help viewer library, loaded by name at run time: a missing library is a failure the
// user is told about, not a start-up error of the program.
#pragma once

#include <string>

#include <win32/Types.h>

using HtmlHelpFunction = HWND (*)(HWND, LPCSTR, UINT, DWORD_PTR);
using IsWindowFunction = BOOL (*)(HWND);
using SetWindowPosFunction = BOOL (*)(HWND, HWND, int, int, int, int, UINT);

struct HtmlHelpEntryPoints {
    HtmlHelpFunction htmlHelp = nullptr;
    IsWindowFunction isWindow = nullptr;
    SetWindowPosFunction setWindowPos = nullptr;
};

// Loads "HHCTRL.OCX" and finds its entry points. On failure releases it, shows "The Help
// features of Lumagrab Studio are unavailable ..." and answers false. GUI thread.
bool LoadHtmlHelp();
// The entry points while loaded (all null otherwise).
const HtmlHelpEntryPoints& HtmlHelpEntries();
// Releases the library.
void UnloadHtmlHelp();
// The library name LoadHtmlHelp asks for (tests name one that is not there).
void SetHtmlHelpLibraryName(const std::string& name);
