// The studio's top-level window: MDI parent of the source windows, with the menu bar,
// toolbar and status bar, and the commands that need no source.
#pragma once

#include <wx/docmdi.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>

#include "model/Broadcaster.h"
#include "shell/MenuModel.h"

// Listens to the properties dialog: a change there repaints the current source's view.
class MainFrame : public wxDocMDIParentFrame, public Listener {
public:
    MainFrame() = default;
    ~MainFrame() override;

    bool Create(wxDocManager* manager, wxFrame* parent, const wxString& title, const wxPoint& position,
        const wxSize& size, long style = wxDEFAULT_FRAME_STYLE);

    // What the update-UI rules look at now: the current document and view, the tool
    // windows and the help flag.
    virtual CommandContext GatherContext() const;

    wxTextCtrl* GetZoomText() const { return zoomText_; }
    wxSpinButton* GetZoomSpin() const { return zoomSpin_; }
    // The toolbar's size after its first tools: where the display-type menu pops up.
    wxPoint GetPopupPosition() const { return popup_; }

    // Shows the frame maximised, then asks for the camera files on a first run. A close
    // asked for meanwhile waits until this has returned.
    void ShowAtStartup();
    // Lets the toolkit put the shown frame on the screen, maximised where a window manager
    // runs (at most 2 s), so that a box centres on the frame the user sees.
    void WaitUntilOnScreen();
    // The frame's native window is shown.
    bool IsOnScreen() const;
    // The first-run question: only while no camera-file decision was recorded.
    void AskForCameraFiles();
    // Closes the tool windows, hides every source window and the frame.
    void CloseAll();
    // Repaints the zoom text and spin button.
    void RefreshZoomControls();

    // OnValue with 1.
    void OnChanged(Broadcaster* broadcaster) override;
    // Value 1 reaches the current document's view; anything else does nothing.
    void OnValue(Broadcaster* broadcaster, int value) override;

private:
    void CreateControls();
    void CreateStudioToolBar();

    void OnUpdateCommand(wxUpdateUIEvent& event);
    void OnSourceNew(wxCommandEvent& event);
    void OnSourceRecent(wxCommandEvent& event);
    void OnAllActiveOrIdle(wxCommandEvent& event);
    void OnDisplayType(wxCommandEvent& event);
    void OnBoardInformation(wxCommandEvent& event);
    void OnInputOutputControl(wxCommandEvent& event);
    void OnUpdateCameraFiles(wxCommandEvent& event);
    void OnTile(wxCommandEvent& event);
    void OnAutoNavigation(wxCommandEvent& event);
    void OnHelpContents(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnExit(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnHelpPane(wxCommandEvent& event);

    wxTextCtrl* zoomText_ = nullptr;
    wxSpinButton* zoomSpin_ = nullptr;
    wxPoint popup_;
    wxMenu* displayTypePopup_ = nullptr;
    // A close asked for while the start-up still runs on this frame (waiting for the screen,
    // asking the first-start question) is carried out once it has returned.
    bool startingUp_ = false;
    bool closeAfterStartup_ = false;

    wxDECLARE_DYNAMIC_CLASS(MainFrame);
};
