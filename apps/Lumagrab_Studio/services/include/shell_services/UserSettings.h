// The user-settings object: the DOM document of the settings file and its modified flag.
#pragma once

#include <xercesc/dom/DOMDocument.hpp>

// A process-wide singleton created on the first GetInstance and deleted, without saving,
// by DestroyInstance. The source persistence edits its document and marks it modified;
// the shell loads and saves the file. The XML library must be initialised first. GUI
// thread only.
//
// Stand-in for loading and saving: Load starts an empty document and Close saves
// nothing; the user-settings file work completes both (and the entry operations, which
// HasSources then answers from).
class UserSettings {
public:
    static UserSettings* GetInstance();
    static void DestroyInstance();

    UserSettings(const UserSettings&) = delete;
    UserSettings& operator=(const UserSettings&) = delete;

    // Null while none is loaded.
    xercesc::DOMDocument* GetDocument() const { return m_document; }
    // Takes the document over; the previous one is released.
    void AdoptDocument(xercesc::DOMDocument* document);
    // A new document: root "usersettings" with "name" and "version", the do-not-edit
    // comment as its first child. Does not set modified.
    void New();
    // Start-up: an empty new document (no file is read yet).
    void Load();
    // Releases the document and clears the flag; nothing is written yet.
    void Close();
    // Whether the document holds a "source" or "sourcegroup" entry.
    bool HasSources() const;

    bool IsModified() const { return m_modified; }
    void SetModified(bool modified) { m_modified = modified; }

    static constexpr const char* FileName = "LumagrabStudio.settings";
    static constexpr const char* Version = "6.8.0.1925";

private:
    UserSettings() = default;
    ~UserSettings();

    xercesc::DOMDocument* m_document = nullptr;
    bool m_modified = false;
};
