// The user-settings document and the operations on its source entries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <xercesc/dom/DOM.hpp>

class LumagrabObjectRef;
class ProjectSource;

// Owns the DOM document of the settings file: root "usersettings", entries "source" and
// "sourcegroup" (a mosaic, one "source" per connector) numbered from 0 in document order.
// An entry index of -1 is the last entry; a member index of -1 the entry itself. Every
// operation catches the XML library's exceptions and answers false or null. GUI thread.
//
// The file is written whole into a temporary file beside it ("<name>.tmp-XXXXXX"),
// flushed to disk and renamed over it, so a run ending midway leaves the old file; a
// leftover temporary file is never read, and the next save removes it.
class Project {
public:
    Project() = default;
    // Releases the document without saving.
    virtual ~Project();
    Project(const Project&) = delete;
    Project& operator=(const Project&) = delete;

    virtual void New() = 0;
    virtual void Close() = 0;
    // Settles the document path; true.
    virtual bool Locate() = 0;

    // Null while none is loaded.
    xercesc::DOMDocument* GetDocument() const { return m_document; }
    // Takes the document over; the previous one is released.
    void AdoptDocument(xercesc::DOMDocument* document);
    bool IsModified() const { return m_modified; }
    void SetModified(bool modified) { m_modified = modified; }
    bool IsLocated() const { return m_located; }
    const std::string& GetDocumentPath() const { return m_path; }
    // Why the last Parse or Save failed.
    const std::string& GetLastError() const { return m_lastError; }

    // Parse, then drop ignorable white space, mark located, clear every "state" and save
    // at once. False when the parse failed.
    bool OpenFile();
    // Parses the file at the document path (no external DTD or entity is fetched); false
    // when the parser reported an error or a fatal error, or the path is no regular file.
    bool Parse();
    // Locate, then write the document (see above); false, with modified left set and the
    // old file untouched, when it could not be written. A "UserSettingsFile" naming the
    // older generation's file makes the save go to the default place and deletes that file.
    bool Save();

    bool HasSources() const;
    xercesc::DOMElement* GetSourceElement(int32_t entry, int32_t member) const;
    // False when the entry does not exist or has no readable "config" (for a group: no
    // member, or a first member without one).
    bool GetSourceSummary(
        int32_t entry, std::string& name, bool& isGroup, bool& boardPresent, bool& opened) const;
    bool RemoveSource(int32_t entry);
    // A group's members take the new name followed by their old suffix from the blank
    // before their last "(". False, never an exception, when the entry cannot be renamed.
    bool RenameSource(int32_t entry, const std::string& name);
    // The "source" made (marked opened) under the root, or null (nothing left behind).
    xercesc::DOMElement* AddSource(LumagrabObjectRef& channel, bool composite);
    // The "sourcegroup" made, one member per connector of the board, or null (nothing left
    // behind) when the board has no connectors or a member cannot be written.
    xercesc::DOMElement* AddSourceGroup(LumagrabObjectRef& board, LumagrabObjectRef& channel, bool composite);
    // One "source" under parent read from the channel (an empty connector: the channel's
    // own); null when a read failed, and then nothing of it stays under parent.
    xercesc::DOMElement* WriteSourceElement(xercesc::DOMElement* parent, LumagrabObjectRef& channel,
        bool composite, bool opened, const std::string& connector);
    // The parameter persistence of that "source" element, or null when there is none.
    std::unique_ptr<ProjectSource> CreateParameterPersistence(int32_t entry, int32_t member);
    static std::unique_ptr<ProjectSource> CreateParameterPersistence(xercesc::DOMElement* source);
    // Removes the "state" attribute of every source.
    void ClearSourceStates();

    // The camera file's name without folder ("\" or "/") and extension (empty without
    // "."), " on ", the board, " (", the connector, ")".
    static std::string DisplayName(
        const std::string& camFile, const std::string& board, const std::string& connector);
    // The first member's name up to its last "(", then "(MOSAIC)".
    static std::string GroupName(const std::string& firstMemberName);

    static constexpr const char* FileName = "LumagrabStudio.settings";
    static constexpr const char* Version = "6.8.0.1925";
    static constexpr const char* OlderFileName = "OrtelanStudio.ots";

    // Tests only: called between writing the temporary file and renaming it.
    static void SetBeforeRenameHook(void (*hook)());

protected:
    // Releases the document and clears located, modified and the path.
    void Release();
    // Writes the document to the path; false with m_lastError set.
    bool WriteFile(const std::string& path);

    xercesc::DOMDocument* m_document = nullptr;
    bool m_located = false;
    bool m_modified = false;
    std::string m_path;
    std::string m_lastError;
    // An unreadable file that could not be moved aside: never saved over.
    std::string m_protectedPath;
};
