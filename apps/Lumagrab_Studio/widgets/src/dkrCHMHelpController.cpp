// The help controller over the help viewer library.
#include "widgets/dkrCHMHelpController.h"

#include <vector>

#include <wx/accel.h>
#include <wx/app.h>
#include <wx/display.h>
#include <wx/utils.h>

#include <htmlhelp/htmlhelp.h>
#include <win32/Errors.h>
#include <win32/Registry.h>

#include "shell_services/HelpPaneEvent.h"
#include "tools/InstallationValue.h"
#include "widgets/AppMessages.h"
#include "widgets/HelpRules.h"
#include "widgets/HtmlHelpLibrary.h"

// Drives the HTML Help viewer over the studio's documentation. Initialize loads the viewer library
// and settles the help file. The methods that show contents, index, search, sections or keywords
// first pass EnsureOpen, which opens the viewer if its window is gone, and then send their command
// through Call. Opening also docks the viewer next to the main frame and posts an event to it.
// AutoNavigate and NavigateToParameter only steer a viewer that is already open.
wxIMPLEMENT_DYNAMIC_CLASS(dkrCHMHelpController, wxHelpControllerBase);

namespace {

dkrCHMHelpController* g_controller = nullptr;

const char* const kCannotOpen = "The documentation could not be opened. Please reinstall it.";

void ShowHelpMessage(const char* text)
{
    ShowAppMessage(nullptr, text, wxOK | wxICON_EXCLAMATION);
}

} // namespace

dkrCHMHelpController::dkrCHMHelpController()
    : m_topics(DefaultHelpTopics())
    , m_workArea([] { return wxGetClientDisplayRect(); })
{
}

dkrCHMHelpController::~dkrCHMHelpController()
{
    // HH_INITIALIZE filled the cookie, and it must be handed back while the library is still
    // loaded, so this comes before UnloadHtmlHelp.
    if (m_cookie && HtmlHelpEntries().htmlHelp)
        HtmlHelpEntries().htmlHelp(nullptr, nullptr, HH_UNINITIALIZE, m_cookie);
    UnloadHtmlHelp();
}

dkrCHMHelpController* dkrCHMHelpController::Get()
{
    if (!g_controller)
        g_controller = new dkrCHMHelpController();
    return g_controller;
}

void dkrCHMHelpController::DestroyInstance()
{
    delete g_controller;
    g_controller = nullptr;
}

bool dkrCHMHelpController::Initialize(const wxString& file)
{
    // A failure is reported only by the call that meets it; later calls return true without trying
    // again, which also keeps the message from coming up twice. True therefore does not mean that
    // help can be shown: EnsureOpen decides that.
    if (m_initialised || !m_helpAvailable || !m_documentationAvailable)
        return true;
    if (!LoadHtmlHelp()) {
        m_helpAvailable = false;
        return false;
    }
    m_initialised = true;
    std::string path = file.utf8_string();
    if (path.empty()) {
        std::string folder = ReadInstallationValue("DOC");
        if (folder.empty()) {
            m_documentationAvailable = false;
            ShowHelpMessage(kCannotOpen);
            return false;
        }
        path = HelpFileIn(folder);
    }
    m_helpFile = path;
    HtmlHelpEntries().htmlHelp(nullptr, nullptr, HH_INITIALIZE, reinterpret_cast<DWORD_PTR>(&m_cookie));
    return true;
}

HWND dkrCHMHelpController::Call(UINT command, DWORD_PTR data)
{
    wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    // The desktop window stands for "no owner".
    HWND owner = reinterpret_cast<HWND>(top);
    // The entry point is used without a test, so callers must have checked it, as EnsureOpen and
    // DisplayContextPopup do.
    return HtmlHelpEntries().htmlHelp(owner, ViewerFileOf(m_helpFile).c_str(), command, data);
}

bool dkrCHMHelpController::ViewerIsOpen() const
{
    // The user can close the viewer at any time, which leaves an old handle in m_viewer, so the
    // system is asked whether the window still exists.
    return m_viewer && HtmlHelpEntries().isWindow && HtmlHelpEntries().isWindow(m_viewer);
}

bool dkrCHMHelpController::OpenHelpWindow()
{
    // The window handle is kept from this first call; the contents pane and the docking below need
    // an open viewer.
    m_viewer = Call(HH_DISPLAY_TOPIC, 0);
    if (!ViewerIsOpen()) {
        ShowHelpMessage(kCannotOpen);
        return false;
    }
    wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    if (top) {
        Call(HH_DISPLAY_TOC, 0);
        HelpDock dock = DockHelpViewer(m_workArea(), top->GetPosition().x);
        // HWND_NOTOPMOST places the viewer above the ordinary windows without making it stay on
        // top of them.
        HtmlHelpEntries().setWindowPos(m_viewer, HWND_NOTOPMOST, dock.viewer.x, dock.viewer.y,
            dock.viewer.width, dock.viewer.height, SWP_SHOWWINDOW);
        m_docked = true;
        m_mainFrameWidth = dock.mainFrameWidth;
        wxCommandEvent* event = new wxCommandEvent(HelpPaneEventType, 0);
        // QueueEvent takes ownership of the event and delivers it later, when m_docked and
        // m_mainFrameWidth are already set for the handler to read.
        top->GetEventHandler()->QueueEvent(event);
    }
    return true;
}

bool dkrCHMHelpController::EnsureOpen()
{
    if (m_helpFile.empty() || !HtmlHelpEntries().htmlHelp)
        return false;
    return ViewerIsOpen() || OpenHelpWindow();
}

bool dkrCHMHelpController::LoadFile(const wxString& file)
{
    // An empty name keeps the present file. The file is not opened here, so a wrong path shows
    // only when the viewer is asked for a page.
    if (!file.empty())
        m_helpFile = file.utf8_string();
    return true;
}

bool dkrCHMHelpController::DisplayContents()
{
    return EnsureOpen() && Call(HH_DISPLAY_TOC, 0) != nullptr;
}

bool dkrCHMHelpController::DisplayIndex()
{
    return EnsureOpen() && Call(HH_DISPLAY_INDEX, 0) != nullptr;
}

bool dkrCHMHelpController::DisplaySearch()
{
    if (!EnsureOpen())
        return false;
    // Zeroing leaves fExecute false, so the search pane opens without running a search.
    HH_FTS_QUERY query {};
    query.cbStruct = sizeof query;
    query.pszSearchQuery = "";
    return Call(HH_DISPLAY_SEARCH, reinterpret_cast<DWORD_PTR>(&query)) != nullptr;
}

bool dkrCHMHelpController::DisplaySection(const wxString& section)
{
    // A name with ".htm" in it is a page, and anything else is looked up as a keyword. The test
    // minds case, so "Page.HTM" counts as a keyword.
    if (!section.Contains(".htm"))
        return KeywordSearch(section);
    if (!EnsureOpen())
        return false;
    std::string page = section.utf8_string();
    bool shown = Call(HH_DISPLAY_TOPIC, reinterpret_cast<DWORD_PTR>(page.c_str())) != nullptr;
    // Moves the selection in the contents pane to the page. Its result is ignored: a page missing
    // from the contents still counts as shown.
    Call(HH_SYNC, reinterpret_cast<DWORD_PTR>(page.c_str()));
    return shown;
}

bool dkrCHMHelpController::DisplaySection(int sectionNo)
{
    return EnsureOpen() && Call(HH_HELP_CONTEXT, static_cast<DWORD_PTR>(sectionNo)) != nullptr;
}

bool dkrCHMHelpController::KeywordSearch(const wxString& keyword, wxHelpSearchMode)
{
    if (!EnsureOpen())
        return false;
    // The link structure points into this string, so it must live until Call returns.
    std::string text = keyword.utf8_string();
    HH_AKLINK link {};
    link.cbStruct = sizeof link;
    link.pszKeywords = text.c_str();
    return Call(HH_KEYWORD_LOOKUP, reinterpret_cast<DWORD_PTR>(&link)) != nullptr;
}

bool dkrCHMHelpController::DisplayContextPopup(int contextId)
{
    // A popup needs the help file but no viewer window, so EnsureOpen is not used and no viewer is
    // opened.
    if (m_helpFile.empty() || !HtmlHelpEntries().htmlHelp)
        return false;
    HH_POPUP popup {};
    popup.cbStruct = sizeof popup;
    popup.idString = static_cast<UINT>(contextId);
    wxPoint mouse = wxGetMousePosition();
    popup.pt.x = mouse.x;
    popup.pt.y = mouse.y;
    // A value of -1 in the colours and margins asks the viewer for its defaults.
    popup.clrForeground = popup.clrBackground = static_cast<COLORREF>(-1);
    popup.rcMargins = { -1, -1, -1, -1 };
    return Call(HH_DISPLAY_TEXT_POPUP, reinterpret_cast<DWORD_PTR>(&popup)) != nullptr;
}

bool dkrCHMHelpController::DisplayTextPopup(const wxString& text, const wxPoint& position)
{
    // A library that is not loaded counts as success here, unlike in DisplayContextPopup, which
    // answers false.
    if (!HtmlHelpEntries().htmlHelp)
        return true;
    std::string shown = text.utf8_string();
    HH_POPUP popup {};
    popup.cbStruct = sizeof popup;
    popup.pszText = shown.c_str();
    popup.pt.x = position.x;
    popup.pt.y = position.y;
    popup.clrForeground = popup.clrBackground = static_cast<COLORREF>(-1);
    popup.rcMargins = { -1, -1, -1, -1 };
    HtmlHelpEntries().htmlHelp(nullptr, nullptr, HH_DISPLAY_TEXT_POPUP, reinterpret_cast<DWORD_PTR>(&popup));
    return true;
}

bool dkrCHMHelpController::Quit()
{
    if (HtmlHelpEntries().htmlHelp)
        HtmlHelpEntries().htmlHelp(nullptr, nullptr, HH_CLOSE_ALL, 0);
    return true;
}

bool dkrCHMHelpController::DisplayTopic(const wxString& page)
{
    // Lets callers show a topic without any set-up; after the first call it does nothing. The
    // result can be ignored because EnsureOpen refuses when no file was found.
    Initialize(wxEmptyString);
    return DisplaySection(page);
}

bool dkrCHMHelpController::PreTranslateMessage(void*)
{
    return false;
}

bool dkrCHMHelpController::ShowSectionIfOpen(const wxString& page)
{
    if (!ViewerIsOpen())
        return false;
    // True tells the caller that the viewer was open, not that the section was found.
    DisplaySection(page);
    return true;
}

bool dkrCHMHelpController::AutoNavigate(const wxString& page)
{
    return m_autoNavigation ? ShowSectionIfOpen(page) : false;
}

bool dkrCHMHelpController::NavigateToParameter(const std::string& path)
{
    if (!m_autoNavigation)
        return false;
    std::optional<std::string> keyword = FindHelpKeyword(m_topics, path);
    // The keyword goes on to DisplaySection, so a topic entry may name either a page or an index
    // keyword. A path without an entry changes nothing in the viewer.
    return keyword ? AutoNavigate(wxString::FromUTF8(*keyword)) : false;
}

void SetHelpAccelerator(wxWindow* window, int commandId)
{
    wxAcceleratorEntry entry(wxACCEL_NORMAL, WXK_F1, commandId);
    // This replaces the window's whole accelerator table, so shortcuts set earlier on the same
    // window are lost.
    window->SetAcceleratorTable(wxAcceleratorTable(1, &entry));
}
