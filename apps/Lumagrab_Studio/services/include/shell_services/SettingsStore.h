// The studio's small persistent settings by scope, group and key: scope 0 the user's own,
// loaded once and written back at exit; scope 2 the driver installation's "CAMERAS".
#pragma once

#include <string>

#include <wx/string.h>

// Scope 0 lives in HKCU "Software\Corvane\Lumagrab Studio" (a group "a/b" is the subkey
// a\b); it is read on first use, migrated from the older generation's key when it carries
// no "Version" (the older key is deleted once the migrated table is saved), and saved
// whole by Clear: each entry written over the key, then what the table lacks removed.
// Scope 2 answers only "CAMERAS", read from the registry on every request. Other scopes
// are kept in memory for the run and never saved.
// Groups and keys compare without letter case; the first match wins. Registry failures
// are silent: reads report absence, writes that cannot reach the registry are dropped.
// GUI thread only, apart from scope 2's "CAMERAS" (it touches no table).
class SettingsStore {
public:
    // True with the value when a bool entry matches; value untouched otherwise.
    static bool ReadBool(const std::string& group, const std::string& key, bool& value, int scope);
    static bool ReadString(const std::string& group, const std::string& key, std::string& text, int scope);
    static bool ReadString(const std::string& group, const std::string& key, wxString& text, int scope);
    // Sets the matching entry's field of that kind (its type code stays), or appends one.
    static void WriteBool(const std::string& group, const std::string& key, bool value, int scope);
    static void WriteString(
        const std::string& group, const std::string& key, const std::string& text, int scope);
    static void WriteString(
        const std::string& group, const std::string& key, const wxString& text, int scope);
    // Saves scope 0, then frees every table. Once, at exit.
    static void Clear();

    // Tests only: called after each registry write or removal of a save, so a child
    // process can end at any step of it. Null (the default) for none.
    static void SetSaveStepHook(void (*hook)());

    static constexpr const char* UserKey = "Software\\Corvane\\Lumagrab Studio";
    static constexpr const char* OlderUserKey = "Software\\Corvane\\OrtelanStudio";
    static constexpr const char* InstallationKey = "SOFTWARE\\Corvane\\Lumagrab\\Parameters";
};

// The installation's camera-file folder ("CAMERAS", a text of at most 1024 bytes); false
// when the key or value is missing, not text, or longer.
bool ReadCamerasFolder(std::string& text);
