// The user-settings singleton: where the file lives, its load at start-up and its save at
// close.
#include "model/UserSettings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <wx/defs.h>
#include <wx/log.h>

#include <win32/FileSystem.h>

#include "model/XmlDocument.h"
#include "shell_services/SettingsStore.h"
#include "tools/ToolsException.h"
#include "widgets/AppMessages.h"

using namespace xercesc;

namespace {

UserSettings* g_userSettings = nullptr;

bool Exists(const std::string& path)
{
    struct stat info { };
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// The folder and its parents, made when missing; only a real failure is reported (a
// folder that already exists is none).
void MakeFolders(const std::string& folder)
{
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            wxLogError(
                "Cannot create the folder %s: %s", wxString::FromUTF8(part), wxString(std::strerror(errno)));
            return;
        }
        if (slash == std::string::npos)
            return;
    }
}

std::string TimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

} // namespace

UserSettings* UserSettings::GetInstance()
{
    if (g_userSettings == nullptr)
        g_userSettings = new UserSettings();
    return g_userSettings;
}

void UserSettings::DestroyInstance()
{
    delete g_userSettings;
    g_userSettings = nullptr;
}

std::string UserSettings::DefaultPath()
{
    return win32::ApplicationDataFolder() + "/Corvane/Lumagrab Studio/" + FileName;
}

void UserSettings::Load()
{
    std::string path;
    SettingsStore::ReadString("", "UserSettingsFile", path, 0);
    if (path.empty())
        SettingsStore::ReadString("", "LastProject", path, 0);
    if (Exists(path)) {
        Release();
        m_path = path;
        if (!OpenFile()) {
            KeepUnreadable(path);
            New();
        }
    } else {
        New();
    }
    SetName();
}

void UserSettings::KeepUnreadable(const std::string& path)
{
    const std::string reason = m_lastError;
    struct stat info { };
    std::string kept;
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        kept = path + ".unreadable-" + TimeStamp();
        if (::rename(path.c_str(), kept.c_str()) != 0)
            kept.clear();
    }
    std::string text = "The user settings file " + path + " could not be read (" + reason + ").\n\n";
    if (!kept.empty()) {
        text += "It was kept as " + kept + ". Lumagrab Studio starts with empty user settings.";
    } else {
        text += "It was left in place and will not be written over; the user settings of this session will "
                "not be saved.";
        m_protectedPath = path;
    }
    ShowAppMessage(nullptr, text, wxOK | wxICON_EXCLAMATION | wxCENTRE);
}

void UserSettings::New()
{
    if (m_document != nullptr)
        Close();
    try {
        DOMImplementation* implementation
            = DOMImplementationRegistry::getDOMImplementation(ReleaseXmlString(Utf8ToXml("Core")).Get());
        const ReleaseXmlString root(Utf8ToXml("usersettings"));
        DOMDocument* document = implementation->createDocument(nullptr, root.Get(), nullptr);
        DOMElement* element = document->getDocumentElement();
        const ReleaseXmlString name(Utf8ToXml("name")), file(Utf8ToXml(FileName));
        const ReleaseXmlString version(Utf8ToXml("version")), number(Utf8ToXml(Version));
        const ReleaseXmlString comment(
            Utf8ToXml("!! PLEASE DO NOT EDIT - This file has been automatically generated !!"));
        element->setAttribute(name.Get(), file.Get());
        element->setAttribute(version.Get(), number.Get());
        element->appendChild(document->createComment(comment.Get()));
        AdoptDocument(document);
    } catch (const XMLException&) {
    } catch (const DOMException&) {
    }
}

void UserSettings::Close()
{
    if (m_document == nullptr)
        return;
    if (m_modified && !Save()) {
        const std::string where = m_path.empty() ? DefaultPath() : m_path;
        ShowAppError("The user settings could not be saved to " + where + ".",
            Corvane::LumagrabStudio::Tools::Exception(m_lastError, 0));
    }
    Release();
}

bool UserSettings::Locate()
{
    std::string configured;
    SettingsStore::ReadString("", "UserSettingsFile", configured, 0);
    const bool older = configured.find(OlderFileName) != std::string::npos;
    if (!configured.empty() && !older) {
        if (!m_located) {
            m_path = configured;
            m_located = true;
        }
        return true;
    }
    const std::string folder = win32::ApplicationDataFolder() + "/Corvane/Lumagrab Studio";
    MakeFolders(folder);
    m_path = folder + "/" + FileName;
    SettingsStore::WriteString("", "UserSettingsFile", m_path, 0);
    m_located = true;
    return true;
}

void UserSettings::SetName()
{
    if (m_document == nullptr || m_document->getDocumentElement() == nullptr)
        return;
    try {
        const ReleaseXmlString name(Utf8ToXml("name")), file(Utf8ToXml(FileName));
        m_document->getDocumentElement()->setAttribute(name.Get(), file.Get());
    } catch (const DOMException&) {
    }
    m_modified = true;
}
