// The HTML Help viewer entry point as the studio calls it, exported by the shared library
// "HHCTRL.OCX" (libHHCTRL.OCX.so), which the studio loads by name at run time. A CHM
// viewer found on the PATH stands in for the Windows viewer.
#pragma once

#include <string>
#include <vector>

#include <win32/Types.h>

#define HH_DISPLAY_TOPIC 0x0000
#define HH_DISPLAY_TOC 0x0001
#define HH_DISPLAY_INDEX 0x0002
#define HH_DISPLAY_SEARCH 0x0003
#define HH_SYNC 0x0009
#define HH_KEYWORD_LOOKUP 0x000D
#define HH_DISPLAY_TEXT_POPUP 0x000E
#define HH_HELP_CONTEXT 0x000F
#define HH_CLOSE_ALL 0x0012
#define HH_INITIALIZE 0x001C
#define HH_UNINITIALIZE 0x001D
#define HH_PRETRANSLATEMESSAGE 0x00fd

// The full-text search query of HH_DISPLAY_SEARCH.
struct HH_FTS_QUERY {
    int cbStruct;
    BOOL fUniCodeStrings;
    LPCSTR pszSearchQuery;
    LONG iProximity;
    BOOL fStemmedSearch;
    BOOL fTitleOnly;
    BOOL fExecute;
    LPCSTR pszWindow;
};

// The keyword record of HH_KEYWORD_LOOKUP.
struct HH_AKLINK {
    int cbStruct;
    BOOL fReserved;
    LPCSTR pszKeywords;
    LPCSTR pszUrl;
    LPCSTR pszMsgText;
    LPCSTR pszMsgTitle;
    LPCSTR pszWindow;
    BOOL fIndexOnFail;
};

// The pop-up record of HH_DISPLAY_TEXT_POPUP.
struct HH_POPUP {
    int cbStruct;
    HINSTANCE hinst;
    UINT idString;
    LPCSTR pszText;
    struct {
        LONG x;
        LONG y;
    } pt;
    COLORREF clrForeground;
    COLORREF clrBackground;
    struct {
        LONG left, top, right, bottom;
    } rcMargins;
    LPCSTR pszFont;
};

#define HWND_TOP (reinterpret_cast<HWND>(0))
#define HWND_TOPMOST (reinterpret_cast<HWND>(-1))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(-2))
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOACTIVATE 0x0010
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080

extern "C" {
// The viewer's answer: the viewer window for the display commands (null when no viewer
// could show the file), null for the others. HH_INITIALIZE writes a cookie through data
// (a DWORD_PTR*); HH_PRETRANSLATEMESSAGE answers null (no message hook here); a text pop-up
// is not offered (null, one line on stderr).
HWND HtmlHelpA(HWND caller, LPCSTR file, UINT command, DWORD_PTR data);
// The viewer windows of this library only: alive while their process lives.
BOOL IsWindow(HWND window);
// Records the placement of a viewer window; FALSE with ERROR_INVALID_WINDOW_HANDLE for a
// handle that is not a live viewer window.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
}

namespace htmlhelp {

// What a viewer window was told last through SetWindowPos.
struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool shown = false;
    bool topmost = false;
};
bool GetWindowGeometry(HWND window, WindowGeometry* geometry);

// One call of HtmlHelpA as a test sees it; the data is described in text (the page, the
// keyword, the number, the query).
struct HelpCall {
    UINT command;
    std::string file;
    std::string data;
    HWND owner;
};

// Stands in for the viewer: records every call and answers the display commands with a
// window of its own (live until CloseWindows), like a viewer that always opens.
class HelpCallRecorder {
public:
    HelpCallRecorder();
    ~HelpCallRecorder();
    HelpCallRecorder(const HelpCallRecorder&) = delete;
    HelpCallRecorder& operator=(const HelpCallRecorder&) = delete;

    std::vector<HelpCall> Calls() const;
    void Clear();
    // The user closes the viewer.
    void CloseWindows();
    // Display commands answer null from now on (a viewer that cannot open the file).
    void RefuseToOpen(bool refuse);
};

// The program the viewer is started with ("xchm"), looked up on the PATH at each start.
void SetViewerProgramForTest(const std::string& program);

} // namespace htmlhelp
