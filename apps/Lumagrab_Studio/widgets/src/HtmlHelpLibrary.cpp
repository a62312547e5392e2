// Loading and releasing the help viewer library.
#include "widgets/HtmlHelpLibrary.h"

#include <wx/defs.h>

#include <win32/Library.h>

#include "widgets/AppMessages.h"

namespace {

// Used at the next actual load; changing it does not affect a library already loaded.
std::string g_libraryName = "HHCTRL.OCX";
HMODULE g_module = nullptr;
HtmlHelpEntryPoints g_entries;

} // namespace

bool LoadHtmlHelp()
{
    // g_entries is filled only when all three functions were found, so testing one is enough.
    if (g_entries.htmlHelp)
        return true;
    HMODULE module = LoadLibraryA(g_libraryName.c_str());
    HtmlHelpEntryPoints entries;
    if (module) {
        entries.htmlHelp = reinterpret_cast<HtmlHelpFunction>(GetProcAddress(module, "HtmlHelpA"));
        entries.isWindow = reinterpret_cast<IsWindowFunction>(GetProcAddress(module, "IsWindow"));
        entries.setWindowPos = reinterpret_cast<SetWindowPosFunction>(GetProcAddress(module, "SetWindowPos"));
    }
    // All or nothing: if one function is missing, the module is released and the globals stay
    // untouched, so a later call tries again.
    if (!entries.htmlHelp || !entries.isWindow || !entries.setWindowPos) {
        if (module)
            FreeLibrary(module);
        ShowAppMessage(nullptr,
            "The Help features of Lumagrab Studio are unavailable because\n the MS HTML Help library is "
            "not installed on this machine.\n\nPlease install it.",
            wxOK | wxICON_EXCLAMATION);
        return false;
    }
    g_module = module;
    g_entries = entries;
    return true;
}

// The pointers are null before a successful LoadHtmlHelp and after UnloadHtmlHelp.
const HtmlHelpEntryPoints& HtmlHelpEntries()
{
    return g_entries;
}

void UnloadHtmlHelp()
{
    if (g_module)
        FreeLibrary(g_module);
    g_module = nullptr;
    // The pointers lead into the released module, so they go with it; clearing them also makes
    // LoadHtmlHelp load afresh.
    g_entries = HtmlHelpEntryPoints();
}

void SetHtmlHelpLibraryName(const std::string& name)
{
    g_libraryName = name;
}
