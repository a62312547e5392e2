// The camera-file update's installed date and its stand-in box.
#include "shell/CamFilesUpdate.h"

#include <wx/defs.h>

#include "shell_services/SettingsStore.h"
#include "widgets/AppMessages.h"

// Shown by ShowCamFilesUpdateDialog, whether the user chose the menu command or said yes at
// startup.
const char* const kCamFilesUpdateLaterText
    = "Downloading the CamFiles comes with a later version of Lumagrab Studio.\n\n"
      "The CamFiles installed with the driver stay in use.";

const std::string& CamFilesUpdateInfo::GetInstalledDate()
{
    // The setting is read once per object. A value that MarkCamFilesNoneInstalled writes later is
    // not seen by an object that has already loaded.
    if (!loaded_) {
        installedDate_ = "NeverUpdated";
        SettingsStore::ReadString("", "CamFileUpdateDate", installedDate_, 0);
        loaded_ = true;
    }
    return installedDate_;
}

void MarkCamFilesNoneInstalled()
{
    // Any value other than NeverUpdated keeps the main frame from asking its startup question
    // again.
    SettingsStore::WriteString("", "CamFileUpdateDate", std::string("NoneInstalled"), 0);
}

void ShowCamFilesUpdateDialog(wxWindow* parent)
{
    ShowAppMessage(parent, kCamFilesUpdateLaterText, wxOK | wxICON_INFORMATION | wxCENTRE);
}

void ShowCamFilesUpdateDialogUnattended(wxWindow* parent)
{
    ShowCamFilesUpdateDialog(parent);
}
