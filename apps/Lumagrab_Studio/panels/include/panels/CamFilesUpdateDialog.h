// The "CamFiles Update" dialog: checks the update server's descriptor, offers the archive,
// downloads and installs it on worker threads that only post events to it.
#pragma once

#include <string>

#include <wx/dialog.h>

#include "panels/CamFilesUpdate.h"
#include "tools/DownloadStatus.h"

class CamFilesInstallThread;
class DownloadEvent;
class DownloadThread;
class wxButton;
class wxCheckBox;
class wxGauge;
class wxStaticText;
class wxUpdateUIEvent;

class CamFilesUpdateDialog : public wxDialog, public DownloadListener {
    wxDECLARE_DYNAMIC_CLASS(CamFilesUpdateDialog);

public:
    static constexpr int kId = 10000;

    CamFilesUpdateDialog() = default;
    CamFilesUpdateDialog(wxWindow* parent, bool unattended);
    ~CamFilesUpdateDialog() override;
    bool Create(wxWindow* parent);

    // The descriptor's address and the two downloads' files.
    static std::string DescriptorUrl();
    static std::string DescriptorPath();
    static std::string ArchivePath();

    // Worker threads: posts the status to the dialog; nothing else happens there.
    void OnDownloadStatus(const DownloadStatus& status) override;

    wxStaticText* GetFirstLine() const { return line1_; }
    wxStaticText* GetSecondLine() const { return line2_; }
    wxGauge* GetGauge() const { return gauge_; }

protected:
    void CreateControls();
    void OnInitDialog(wxInitDialogEvent& event);
    void OnDownloadEvent(DownloadEvent& event);
    void OnDescriptorStatus(const DownloadStatus& status);
    void OnArchiveStatus(const DownloadStatus& status);
    void OnCloseWindow(wxCloseEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnUpdateCancel(wxUpdateUIEvent& event);

    void ShowInfoTexts();
    void StartArchiveThread();
    void ShowProgress(const DownloadStatus& status);
    void ShowFailure(const DownloadStatus& status);
    void AskOverwrite(const std::string& text);
    // The closing of every road: false when the close was refused (canVeto) or put off.
    bool CloseDialog(bool canVeto);
    void SetLines(const std::string& first, const std::string& second);

private:
    wxStaticText* line1_ = nullptr;
    wxStaticText* line2_ = nullptr;
    wxGauge* gauge_ = nullptr;
    wxButton* cancel_ = nullptr;
    wxCheckBox* checkAtStartup_ = nullptr;
    CamFilesUpdateInfo info_;
    DownloadThread* descriptorThread_ = nullptr;
    CamFilesInstallThread* archiveThread_ = nullptr;
    bool unattended_ = false;
    int progressEvents_ = 0;
    // The cancel question holds the archive thread's lock: a close asked meanwhile (a
    // failure's) waits for its answer.
    bool askingCancel_ = false;
    bool closeWhileAsking_ = false;
    bool closed_ = false;
    // The archive thread reported its end (2, 5 or 6): its close asks nothing.
    bool archiveEnded_ = false;
};
