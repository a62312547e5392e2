// The settings store over the registry: scope tables, their load, migration and save.
#include "shell_services/SettingsStore.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <win32/Errors.h>
#include <win32/Registry.h>

namespace {

// Keeps one in-memory table of settings per scope number, made by GetScope on the first request.
// Scope 0 is filled from the user's registry key, or from the older key when the current one has
// no "Version", and is then upgraded. From there on reads and writes touch only the table, and
// changes reach the registry when Clear calls Save. The "CAMERAS" text of scope 2 bypasses the
// tables. ReadEntry and WriteEntry have to agree on how each type maps to a registry value.
// Nothing locks the tables or the hook.
constexpr const char* kVersion = "6.8.0.1925";
// Save skips an entry with any other code, such as the 0 of a default Setting.
constexpr int32_t kBool = 1, kInteger = 2, kText = 4;
constexpr DWORD kMaxCamerasBytes = 1024;

void (*g_saveStepHook)() = nullptr;

bool SameNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values, which a plain char above 0x7F may be, hence
        // the casts.
        const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y))
            return false;
    }
    return true;
}

// One entry of a scope's table. The type code says which of integer, flag and text counts; the
// others keep their defaults. The group has "/" between its levels and is empty for the scope's
// root key.
struct Setting {
    std::string group;
    std::string key;
    int32_t type = 0;
    int32_t integer = 0;
    bool flag = true;
    std::string text;
};

std::string SubkeyOf(const std::string& group)
{
    std::string path = group;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

class SettingsScope {
public:
    explicit SettingsScope(int number)
        : number_(number)
    {
    }

    int Number() const { return number_; }

    // The pointer goes into the vector, so it holds only until the next entry is appended.
    Setting* Find(const std::string& group, const std::string& key)
    {
        for (Setting& setting : settings_)
            if (SameNoCase(setting.group, group) && SameNoCase(setting.key, key))
                return &setting;
        return nullptr;
    }

    // The type is used for a new entry only; a found one keeps its own. The reference is good
    // until the next append, so callers assign through it at once.
    Setting& FindOrAdd(const std::string& group, const std::string& key, int32_t type)
    {
        if (Setting* found = Find(group, key))
            return *found;
        settings_.push_back(Setting { group, key, type, 0, true, {} });
        return settings_.back();
    }

    // Picks the key to read scope 0 from. Whatever a current key without "Version" holds is not
    // read: it counts as an unfinished migration, and the next Save overwrites or prunes it.
    void Load()
    {
        if (number_ != 0)
            return;
        bool current = false;
        HKEY key = nullptr;
        if (RegCreateKeyExA(
                HKEY_CURRENT_USER, SettingsStore::UserKey, 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr)
            == ERROR_SUCCESS) {
            HKEY version = nullptr;
            // "Version" counts whether it is a value or a subkey of that name.
            current = RegQueryValueExA(key, "Version", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS
                || RegOpenKeyExA(key, "Version", 0, KEY_READ, &version) == ERROR_SUCCESS;
            if (version != nullptr)
                RegCloseKey(version);
            RegCloseKey(key);
        }
        if (current) {
            ReadTree(SettingsStore::UserKey);
            return;
        }
        // Stays false when there is no older key, as on a first run; FinishMigration then does
        // nothing and the table is first saved by Clear.
        migrated_ = ReadTree(SettingsStore::OlderUserKey);
    }

    // The older key goes only once its content is safe in the current one: a run that
    // ends between the two finds the older key again and migrates once more.
    void FinishMigration() const
    {
        if (!migrated_ || !Save())
            return;
        RegDeleteTreeA(HKEY_CURRENT_USER, SettingsStore::OlderUserKey);
        RegDeleteKeyA(HKEY_CURRENT_USER, SettingsStore::OlderUserKey);
    }

    // Runs on each load of scope 0, migrated or not, and changes the table only. Dropping the
    // prefix can make two entries share a group and key; the earlier one then answers reads and is
    // the one saved.
    void ApplyUpgrades()
    {
        for (Setting& setting : settings_) {
            if (setting.group.find("VellLumagrab") == std::string::npos)
                continue;
            // The prefix goes together with its slash first, so that a group "Views" below it
            // becomes "Views" and not "/Views". A group that is the prefix alone is left to the
            // next step and becomes the root group "".
            if (size_t at = setting.group.find("VellLumagrab/"); at != std::string::npos)
                setting.group.erase(at, std::strlen("VellLumagrab/"));
            if (size_t at = setting.group.find("VellLumagrab"); at != std::string::npos)
                setting.group.erase(at, std::strlen("VellLumagrab"));
        }
        FindOrAdd("", "Version", kText).text = kVersion;
        Setting* folder = Find("", "CameraFolderPath");
        // Only a missing or empty folder is filled from the installation; a folder the user has
        // set stays.
        if (folder == nullptr || folder->type != kText || folder->text.empty()) {
            std::string cameras;
            if (ReadCamerasFolder(cameras))
                FindOrAdd("", "CameraFolderPath", kText).text = cameras;
        }
    }

    // Writes every entry over the key, then removes what the table lacks, one registry
    // write at a time: a run cut short leaves each value old or new, never a key emptied
    // first. Of duplicates only the first is written (the one reads see). The root's
    // "Version" goes last, so a migration cut short leaves a key without it and is redone.
    // True when every write and removal succeeded.
    bool Save() const
    {
        if (number_ != 0)
            return true;
        HKEY root = nullptr;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, SettingsStore::UserKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                &root, nullptr)
            != ERROR_SUCCESS)
            return false;
        std::vector<const Setting*> kept;
        const Setting* version = nullptr;
        for (const Setting& setting : settings_) {
            // An entry left out of kept is not just unwritten: Prune also removes its value from
            // the registry.
            if (setting.type != kBool && setting.type != kInteger && setting.type != kText)
                continue;
            const auto same = [&](const Setting* other) {
                return SameNoCase(other->group, setting.group) && SameNoCase(other->key, setting.key);
            };
            if (std::any_of(kept.begin(), kept.end(), same))
                continue;
            kept.push_back(&setting);
            if (setting.group.empty() && SameNoCase(setting.key, "Version"))
                version = &setting;
        }
        bool saved = true;
        for (const Setting* setting : kept)
            if (setting != version)
                saved = WriteEntry(root, *setting) && saved;
        // Pruning comes after the writes, so an entry's new value is in place before anything is
        // removed.
        saved = Prune(root, "", kept) && saved;
        if (version != nullptr)
            saved = WriteEntry(root, *version) && saved;
        RegCloseKey(root);
        return saved;
    }

private:
    // Marks one finished step of a save, whether or not it succeeded, for the hook of
    // SetSaveStepHook.
    static void Stepped()
    {
        if (g_saveStepHook != nullptr)
            g_saveStepHook();
    }

    static bool WriteEntry(HKEY root, const Setting& setting)
    {
        // An entry of the root group is written through the caller's handle, which is why only a
        // key opened here is closed below.
        HKEY key = root;
        if (!setting.group.empty()
            && RegCreateKeyExA(root, SubkeyOf(setting.group).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                   &key, nullptr)
                != ERROR_SUCCESS)
            return false;
        LONG written = ERROR_SUCCESS;
        if (setting.type == kBool || setting.type == kInteger) {
            const DWORD number
                = setting.type == kBool ? (setting.flag ? 1u : 0u) : static_cast<DWORD>(setting.integer);
            written = RegSetValueExA(key, setting.key.c_str(), 0, REG_DWORD,
                reinterpret_cast<const BYTE*>(&number), sizeof number);
        } else {
            // The length counts the terminating zero, as REG_SZ data should hold it.
            written = RegSetValueExA(key, setting.key.c_str(), 0, REG_SZ,
                reinterpret_cast<const BYTE*>(setting.text.c_str()),
                static_cast<DWORD>(setting.text.size() + 1));
        }
        if (key != root)
            RegCloseKey(key);
        Stepped();
        return written == ERROR_SUCCESS;
    }

    // The group lies at or below the subkey path `under` (both with "/" between levels).
    static bool IsAtOrBelow(const std::string& group, const std::string& under)
    {
        // The slash test keeps siblings apart: "View/Grid" lies below "View", while "Viewer" has
        // an "e" where the slash should be and does not.
        return group.size() >= under.size() && SameNoCase(group.substr(0, under.size()), under)
            && (group.size() == under.size() || group[under.size()] == '/');
    }

    // Removes the values and subkeys of `key` (the group `group`) that no kept entry names.
    static bool Prune(HKEY key, const std::string& group, const std::vector<const Setting*>& kept)
    {
        bool pruned = true;
        // The names are gathered before anything is deleted, because a deletion during the
        // enumeration would shift the indexes and skip entries.
        std::vector<std::string> values, subkeys;
        std::vector<char> name(16384);
        for (DWORD index = 0;; ++index) {
            DWORD size = static_cast<DWORD>(name.size());
            if (RegEnumValueA(key, index, name.data(), &size, nullptr, nullptr, nullptr, nullptr)
                != ERROR_SUCCESS)
                break;
            values.emplace_back(name.data(), size);
        }
        for (DWORD index = 0;; ++index) {
            DWORD size = static_cast<DWORD>(name.size());
            if (RegEnumKeyExA(key, index, name.data(), &size, nullptr, nullptr, nullptr, nullptr)
                != ERROR_SUCCESS)
                break;
            subkeys.emplace_back(name.data(), size);
        }
        for (const std::string& value : values) {
            const bool wanted = std::any_of(kept.begin(), kept.end(), [&](const Setting* setting) {
                return SameNoCase(setting->group, group) && SameNoCase(setting->key, value);
            });
            if (wanted)
                continue;
            pruned = RegDeleteValueA(key, value.c_str()) == ERROR_SUCCESS && pruned;
            Stepped();
        }
        for (const std::string& child : subkeys) {
            const std::string path = group.empty() ? child : group + "/" + child;
            // A subkey stays if an entry lies anywhere below it: with only "a/b" kept, "a"
            // survives here and the recursion removes the values of "a" itself.
            const bool wanted = std::any_of(kept.begin(), kept.end(),
                [&](const Setting* setting) { return IsAtOrBelow(setting->group, path); });
            if (!wanted) {
                pruned = RegDeleteTreeA(key, child.c_str()) == ERROR_SUCCESS && pruned;
                RegDeleteKeyA(key, child.c_str());
                Stepped();
                continue;
            }
            HKEY sub = nullptr;
            // A subkey that cannot be opened makes the result false, but its siblings are still
            // pruned.
            if (RegOpenKeyExA(key, child.c_str(), 0, KEY_ALL_ACCESS, &sub) != ERROR_SUCCESS) {
                pruned = false;
                continue;
            }
            pruned = Prune(sub, path, kept) && pruned;
            RegCloseKey(sub);
        }
        return pruned;
    }

    // False when the key does not exist.
    bool ReadTree(const char* path)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        ReadGroup(key, "");
        RegCloseKey(key);
        return true;
    }

    // Reads the values of the key, then descends into its subkeys, joining names with "/": the
    // subkey "b" of "a" is read as the group "a/b". Subkeys that cannot be opened are passed over.
    void ReadGroup(HKEY key, const std::string& group)
    {
        std::vector<char> name(16384);
        for (DWORD index = 0;; ++index) {
            DWORD size = static_cast<DWORD>(name.size());
            if (RegEnumValueA(key, index, name.data(), &size, nullptr, nullptr, nullptr, nullptr)
                != ERROR_SUCCESS)
                break;
            ReadEntry(key, group, std::string(name.data(), size));
        }
        for (DWORD index = 0;; ++index) {
            DWORD size = static_cast<DWORD>(name.size());
            if (RegEnumKeyExA(key, index, name.data(), &size, nullptr, nullptr, nullptr, nullptr)
                != ERROR_SUCCESS)
                break;
            const std::string child(name.data(), size);
            HKEY sub = nullptr;
            if (RegOpenKeyExA(key, child.c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS)
                continue;
            ReadGroup(sub, group.empty() ? child : group + "/" + child);
            RegCloseKey(sub);
        }
    }

    void ReadEntry(HKEY key, const std::string& group, const std::string& name)
    {
        DWORD type = 0, size = 0;
        if (RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return;
        // The extra zero byte ends the text even when the registry holds it without a terminator.
        // The first query gave the size; if the value has grown since, the second query fails and
        // the entry is left out.
        std::vector<BYTE> data(size + 1, 0);
        if (RegQueryValueExA(key, name.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
            return;
        Setting setting { group, name, 0, 0, true, {} };
        // Both kinds become plain text with their variables unexpanded, and WriteEntry stores them
        // as REG_SZ.
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            setting.type = kText;
            setting.text = reinterpret_cast<const char*>(data.data());
        } else if (type == REG_DWORD && size == sizeof(DWORD)) {
            DWORD number = 0;
            std::memcpy(&number, data.data(), sizeof number);
            // The registry has no bool type, so a small "b" at the start of the name decides:
            // "bGrid" with 0 loads as false, "Width" with 32 as an integer. A bool saved under
            // another name comes back as an integer, and ReadBool no longer finds it.
            if (!name.empty() && name[0] == 'b') {
                setting.type = kBool;
                setting.flag = number != 0;
            } else {
                setting.type = kInteger;
                setting.integer = static_cast<int32_t>(number);
            }
        } else {
            // Values of other types never enter the table, so the next save removes them.
            return;
        }
        settings_.push_back(std::move(setting));
    }

    int number_;
    bool migrated_ = false;
    std::vector<Setting> settings_;
};

// Held by pointer so that a reference from GetScope stays valid when another scope is added.
std::vector<std::unique_ptr<SettingsScope>> g_scopes;

SettingsScope& GetScope(int number)
{
    for (auto& scope : g_scopes)
        if (scope->Number() == number)
            return *scope;
    g_scopes.push_back(std::make_unique<SettingsScope>(number));
    SettingsScope& scope = *g_scopes.back();
    scope.Load();
    if (number == 0) {
        // The upgrades come before the migration's save, which thereby writes the renamed groups
        // and the "Version" that marks the key as current.
        scope.ApplyUpgrades();
        scope.FinishMigration();
    }
    return scope;
}

} // namespace

bool ReadCamerasFolder(std::string& text)
{
    HKEY key = nullptr;
    // The flag selects the 64-bit view of the registry, so a 32-bit process reads the same key.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SettingsStore::InstallationKey, 0, KEY_READ | KEY_WOW64_64KEY, &key)
        != ERROR_SUCCESS)
        return false;
    char buffer[kMaxCamerasBytes];
    DWORD type = 0, size = sizeof buffer;
    // A value larger than the buffer makes the query fail, so a long path is reported as absent
    // and not cut off.
    const bool read = RegQueryValueExA(key, "CAMERAS", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size)
            == ERROR_SUCCESS
        && (type == REG_SZ || type == REG_EXPAND_SZ);
    RegCloseKey(key);
    if (!read)
        return false;
    // Registry text may come with or without its terminating zero, so one is dropped if present:
    // "C:\Cams" stored in 8 bytes gives 7 characters. An empty value gives an empty text and still
    // counts as found.
    if (size > 0 && buffer[size - 1] == '\0')
        --size;
    text.assign(buffer, size);
    return true;
}

bool SettingsStore::ReadBool(const std::string& group, const std::string& key, bool& value, int scope)
{
    const Setting* setting = GetScope(scope).Find(group, key);
    // An entry of another type counts as absent, and the caller's default stays in value.
    if (setting == nullptr || setting->type != kBool)
        return false;
    value = setting->flag;
    return true;
}

bool SettingsStore::ReadString(const std::string& group, const std::string& key, std::string& text, int scope)
{
    // Tested before GetScope, so that this request neither creates nor searches a table. The group
    // is ignored here and the key must match in case.
    if (scope == 2 && key == "CAMERAS")
        return ReadCamerasFolder(text);
    const Setting* setting = GetScope(scope).Find(group, key);
    if (setting == nullptr || setting->type != kText)
        return false;
    text = setting->text;
    return true;
}

bool SettingsStore::ReadString(const std::string& group, const std::string& key, wxString& text, int scope)
{
    std::string value;
    if (!ReadString(group, key, value, scope))
        return false;
    // The table holds UTF-8; this undoes the conversion made by the wxString overload of
    // WriteString.
    text = wxString::FromUTF8(value);
    return true;
}

void SettingsStore::WriteBool(const std::string& group, const std::string& key, bool value, int scope)
{
    // Changes the table only; the registry gets the value when the scope is saved.
    GetScope(scope).FindOrAdd(group, key, kBool).flag = value;
}

void SettingsStore::WriteString(
    const std::string& group, const std::string& key, const std::string& text, int scope)
{
    GetScope(scope).FindOrAdd(group, key, kText).text = text;
}

void SettingsStore::WriteString(
    const std::string& group, const std::string& key, const wxString& text, int scope)
{
    WriteString(group, key, std::string(text.utf8_str()), scope);
}

void SettingsStore::SetSaveStepHook(void (*hook)())
{
    // The save at the end of a migration calls the hook too, so to see it a test must set the hook
    // before scope 0 is first used.
    g_saveStepHook = hook;
}

void SettingsStore::Clear()
{
    // Save does nothing for scopes other than 0, and scope 0 is written only if it was used in
    // this run. Its result is dropped, as there is no one left to tell at exit.
    for (const auto& scope : g_scopes)
        scope->Save();
    g_scopes.clear();
}
