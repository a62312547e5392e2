// The document of one open source: owns its controller, turns the source's notifications
// into queued refreshes, polls a pending start and carries the per-source commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <wx/docview.h>
#include <wx/timer.h>

#include "model/Broadcaster.h"

class AnalysisDoc;
class AnalysisView;
class AnalysisWindow;
class IFGSource;
class MainFrame;
class SourceController;

// What a refresh asks of the window, gathered in the document's one word between the
// source's thread and the GUI thread.
namespace RefreshBits {
enum : uint32_t {
    Rebuild = 1u << 0, // the colour format changed: canvases anew
    Repaint = 1u << 1,
    Erase = 1u << 2, // repaint with the background erased
    Poll = 1u << 3, // the source's state changed: PollStatus
    Pending = 1u << 4, // an event is queued and not yet taken
};
}

// Calls the document's status timer's tick.
class StatusTimer : public wxTimer {
public:
    explicit StatusTimer(AnalysisDoc& document)
        : document_(document)
    {
    }
    void Notify() override;

private:
    AnalysisDoc& document_;
};

// Threads: OnChanged and the view's listener may run on the driver library's signal
// thread under the controller's lock; they only set bits and queue one ViewRefreshEventType
// event to the refresh target (set and cleared under that lock). Everything else is GUI
// thread.
class AnalysisDoc : public wxDocument, public Listener {
public:
    AnalysisDoc();
    ~AnalysisDoc() override;

    // Takes the controller and adds the first view's listener to its broadcaster.
    void SetController(std::unique_ptr<SourceController> controller);
    SourceController* GetController() const { return controller_.get(); }
    // Title, listener on the source, the view's setup; false without controller or source.
    bool Initialize();
    // Listens to the source again (after it was rebuilt in place).
    void SubscribeToSource();

    IFGSource* GetSource() const;
    int GetImageWidth() const;
    int GetImageHeight() const;
    bool IsActive() const;
    long GetWindowId() const;
    std::string GetPixelText(int x, int y) const;
    AnalysisView* GetAnalysisView() const;
    AnalysisWindow* GetWindow() const;
    // The main frame holding this document's window; null without a window.
    MainFrame* FindMainFrame() const;

    void SetActive();
    void SetIdle();
    void OnActivated(bool activated);
    // The reaction to the source's state; GUI thread, on each refresh.
    void PollStatus();
    void OnStatusTimer();
    wxTimer& GetStatusTimer() { return timer_; }
    // Closes the source and has it made again from its settings; on failure a box, then
    // the window and this document go. False then: touch nothing of it after.
    bool RecreateSource();

    // Any thread: adds bits and queues one event unless one is pending. From the signal
    // thread only under the controller's lock.
    void RequestRefresh(uint32_t bits);
    // GUI thread: the bits gathered since the last take; a new event may be queued after.
    uint32_t TakeRefreshBits();
    // Under the controller's lock (taken here); null stops all posting.
    void SetRefreshTarget(wxEvtHandler* target);

    // Listener of the source: OnChanged asks for a poll; OnValue 2 prepares the canvases.
    void OnChanged(Broadcaster* broadcaster) override;
    void OnValue(Broadcaster* broadcaster, int value) override;

    bool Close() override;
    bool OnSaveDocument(const wxString&) override { return false; }
    bool OnOpenDocument(const wxString&) override { return false; }
    bool Revert() override { return false; }
    bool OnNewDocument() override { return true; }
    bool DeleteContents() override { return true; }
    bool IsModified() const override { return false; }

    // Seams of the source-opening code and of tests. The chooser is given the folder the
    // save dialog opens in and answers the path and the filter index picked there (false:
    // cancelled); the recreator builds
    // the source again from the document's settings and throws on failure (none set:
    // RecreateSourceFromSettings).
    using SavePathChooser = std::function<bool(
        const std::string& folder, const std::string& defaultName, std::string& path, int& filter)>;
    static void SetSavePathChooser(SavePathChooser chooser);
    using Recreator = std::function<void(AnalysisDoc& document)>;
    static void SetRecreator(Recreator recreator);
    // The save command of id (6007, 6008 or 6051 + plane).
    void SaveImageAs(int id);
    // Where the save dialog opens: the folder of the last save of this run, else the
    // user's pictures folder, else the home folder.
    std::string SaveFolder() const;

private:
    void ShowErrorOnce(const std::string& text);
    std::vector<int32_t> WindowPlanes() const;
    void ViewRefresh(bool acquiring);

    void OnSaveImageAs(wxCommandEvent& event);
    void OnSetActive(wxCommandEvent& event);
    void OnSetIdle(wxCommandEvent& event);
    void OnGenerateTrigger(wxCommandEvent& event);
    void OnPropertiesDialog(wxCommandEvent& event);
    void OnToggleSidebar(wxCommandEvent& event);
    void OnSplit(wxCommandEvent& event);
    void OnUpdateSplit(wxUpdateUIEvent& event);
    void OnUpdateSaveImage(wxUpdateUIEvent& event);
    void OnSelectDisplayType(wxCommandEvent& event);
    void OnUpdateDisplayTypeItem(wxUpdateUIEvent& event);

    std::unique_ptr<SourceController> controller_;
    std::string name_;
    StatusTimer timer_;
    std::atomic<uint32_t> refresh_ { 0 };
    wxEvtHandler* target_ = nullptr; // under the controller's lock
    bool errorBoxShown_ = false;
    bool listening_ = false;

    wxDECLARE_DYNAMIC_CLASS(AnalysisDoc);
};
