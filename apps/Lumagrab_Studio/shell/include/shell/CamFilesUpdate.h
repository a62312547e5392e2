// The camera-file update: the installed archive's date and the update dialog (stand-in:
// a box saying the update comes later).
#pragma once

#include <string>

class wxWindow;

// The installed archive date of the setting "CamFileUpdateDate" (scope 0). Stand-in: the
// camera-file update work adds the archive descriptor and its download.
class CamFilesUpdateInfo {
public:
    // The setting, or "NeverUpdated" when it is missing; read on first need.
    const std::string& GetInstalledDate();

private:
    bool loaded_ = false;
    std::string installedDate_;
};

// Records that the user declined the first-run offer: "CamFileUpdateDate" := "NoneInstalled".
void MarkCamFilesNoneInstalled();

// The text of the stand-in's box.
extern const char* const kCamFilesUpdateLaterText;

// Stand-in for the "CamFiles Update" dialog: an information box saying the update comes
// in a later version; the camera-file update work replaces both with the dialog.
void ShowCamFilesUpdateDialog(wxWindow* parent);
void ShowCamFilesUpdateDialogUnattended(wxWindow* parent);
