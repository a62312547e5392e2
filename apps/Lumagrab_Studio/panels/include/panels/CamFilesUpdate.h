// The camera-file update: the installed archive's date, the archive descriptor, and the
// doors to the "CamFiles Update" dialog (the main frame's Tools menu, its first-run
// offer, the wizard's camera page).
#pragma once

#include <string>

class wxWindow;

// The three texts of the update server's descriptor.
struct ArchiveInfo {
    std::string date; // opaque, compared whole
    std::string size; // in MB (10^6 bytes), as announced
    std::string location; // the archive's absolute URL
};

// Date, then Size, then Location from the descriptor file; all three empty when the file
// does not load or a query fails.
ArchiveInfo ReadArchiveInfo(const std::string& descriptorPath);

// An absolute http or https address with a host: the only archive address followed.
bool IsWebAddress(const std::string& location);
// The byte range a Size text in MB allows: its value, give or take half a unit of its
// last digit ("38.3": 38 250 000 to 38 350 000). False when it is no positive number.
bool ArchiveSizeRange(const std::string& size, unsigned long long& minBytes, unsigned long long& maxBytes);

// The installed archive's date (setting "CamFileUpdateDate", scope 0) and the current
// descriptor's texts.
class CamFilesUpdateInfo {
public:
    // The setting, or "NeverUpdated" when it is missing; read on first need.
    const std::string& GetInstalledDate();
    // Stores date as the installed one, after a successful installation.
    void MarkInstalled(const std::string& date);

    ArchiveInfo archive;

private:
    bool loaded_ = false;
    std::string installedDate_;
};

// Records that the user declined the first-run offer: "CamFileUpdateDate" := "NoneInstalled".
void MarkCamFilesNoneInstalled();

// Shows the "CamFiles Update" dialog modally; returns once it has closed.
void ShowCamFilesUpdateDialog(wxWindow* parent);
// The same without the install question (the user has just asked for the files).
void ShowCamFilesUpdateDialogUnattended(wxWindow* parent);
