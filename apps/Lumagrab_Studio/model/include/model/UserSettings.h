// The studio's one user-settings file, loaded at start-up and written when the main
// window closes.
#pragma once

#include <string>

#include "model/Project.h"

// A process-wide singleton created on the first GetInstance and deleted, without saving,
// by DestroyInstance. The XML library must be initialised first. GUI thread only.
//
// The file is "UserSettingsFile" (scope 0), else the older "LastProject", else
// <application data>/Corvane/Lumagrab Studio/LumagrabStudio.settings. A file that cannot
// be parsed is renamed to "<file>.unreadable-<YYYYmmdd-HHMMSS>", the user is told once
// (path, reason, where it was kept) and a new document starts; the file is never
// written over.
class UserSettings : public Project {
public:
    static UserSettings* GetInstance();
    static void DestroyInstance();

    // Start-up: reads the file (or starts a new document) and marks it modified, so it is
    // always written at close.
    void Load();
    // A new document: root "usersettings" with "name" and "version", the do-not-edit
    // comment first. Closes a loaded one first. Does not set modified.
    void New() override;
    // Saves when modified (a failure is shown with ShowAppError), then releases the
    // document.
    void Close() override;
    bool Locate() override;
    // The root's "name" := FileName; modified.
    void SetName();
    // <application data>/Corvane/Lumagrab Studio/LumagrabStudio.settings (not created).
    static std::string DefaultPath();

private:
    UserSettings() = default;
    ~UserSettings() override = default;
    // Moves an unreadable file aside and tells the user.
    void KeepUnreadable(const std::string& path);
};
