// The studio's help controller: the compiled help file in the help viewer, docked at the
// right edge of the screen, with topics, keywords and automatic navigation. One instance;
// GUI thread only. Failures are the boolean results; nothing is thrown.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <wx/gdicmn.h>
#include <wx/helpbase.h>

#include <win32/Types.h>

class dkrCHMHelpController : public wxHelpControllerBase {
    wxDECLARE_DYNAMIC_CLASS(dkrCHMHelpController);

public:
    dkrCHMHelpController();
    ~dkrCHMHelpController() override;

    static dkrCHMHelpController* Get();
    static void DestroyInstance();

    // Loads the viewer library and finds the help file (file, or the one in the folder the
    // registry's "DOC" names), once; a missing library or "DOC" is told once and latched.
    bool Initialize(const wxString& file) override;
    bool Initialize(const wxString&, int) override { return false; }
    void SetViewer(const wxString&, long = 0) override { }
    bool LoadFile(const wxString& file = wxEmptyString) override;
    bool DisplayContents() override;
    bool DisplayIndex();
    bool DisplaySearch();
    // A text containing ".htm" is a page (shown, then the contents synchronised); any
    // other text a keyword.
    bool DisplaySection(const wxString& section) override;
    bool DisplaySection(int sectionNo) override;
    bool DisplayContextPopup(int contextId) override;
    bool DisplayTextPopup(const wxString& text, const wxPoint& position) override;
    bool DisplayBlock(long blockNo) override { return DisplaySection(static_cast<int>(blockNo)); }
    bool KeywordSearch(const wxString& keyword, wxHelpSearchMode mode = wxHELP_SEARCH_ALL) override;
    void SetFrameParameters(
        const wxString&, const wxSize&, const wxPoint& = wxDefaultPosition, bool = false) override
    {
    }
    wxFrame* GetFrameParameters(wxSize* = nullptr, wxPoint* = nullptr, bool* = nullptr) override
    {
        return nullptr;
    }
    bool Quit() override;
    void OnQuit() override { }

    // Initialize with the default file, then DisplaySection(page).
    bool DisplayTopic(const wxString& page);
    // The viewer has no message hook here: always false.
    bool PreTranslateMessage(void* message);
    // DisplaySection(page) only while the viewer window exists.
    virtual bool ShowSectionIfOpen(const wxString& page);
    // ShowSectionIfOpen while auto-navigation is on; never opens the viewer.
    virtual bool AutoNavigate(const wxString& page);
    // The keyword of a parameter path (cutting "::" parts until found), AutoNavigate'd.
    virtual bool NavigateToParameter(const std::string& path);
    bool Navigate(const wxString& page) { return AutoNavigate(page); }
    bool NavigateKeyword(const std::string& path) { return NavigateToParameter(path); }
    bool NavigateTo(const wxString& page) { return AutoNavigate(page); }

    int GetMainFrameWidth() const { return m_mainFrameWidth; }
    bool IsDocked() const { return m_docked; }
    const std::string& GetHelpFile() const { return m_helpFile; }
    // The screen's work area (wxGetClientDisplayRect unless replaced).
    void SetWorkAreaProvider(std::function<wxRect()> provider) { m_workArea = std::move(provider); }

    bool m_autoNavigation = true;

private:
    HWND Call(UINT command, DWORD_PTR data);
    bool ViewerIsOpen() const;
    // Opens and docks the viewer when it is not open; false (with the message) when it
    // cannot be opened or no help file is known.
    bool EnsureOpen();
    bool OpenHelpWindow();

    std::string m_helpFile;
    std::map<std::string, std::string> m_topics;
    HWND m_viewer = nullptr;
    bool m_docked = false;
    int m_mainFrameWidth = -1;
    bool m_initialised = false;
    DWORD_PTR m_cookie = 0;
    bool m_helpAvailable = true;
    bool m_documentationAvailable = true;
    std::function<wxRect()> m_workArea;
};

// F1 (no modifier) on window sends command id.
void SetHelpAccelerator(wxWindow* window, int commandId);
