// How registry paths are read: case-blind names, path splitting, hive resolution.
#include "RegistryNames.h"

#include <algorithm>

namespace win32 {

namespace {

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return Fold(x) == Fold(y);
           });
}

bool ValidKeyName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxKeyNameLength)
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == 0x7f;
    });
}

std::vector<std::string> SplitPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

const char* const kHiveNames[kHiveCount] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS"};

bool ResolveHive(std::vector<std::string>& parts, int& hive)
{
    if (parts.empty())
        return false;
    std::string first = parts[0];
    size_t used = 1;
    if (SameName(first, "Registry") && parts.size() >= 2) {
        used = 2;
        if (SameName(parts[1], "Machine")) {
            first = "HKEY_LOCAL_MACHINE";
        } else if (SameName(parts[1], "User")) {
            if (parts.size() >= 3 && SameName(parts[2], "CurrentUser")) {
                first = "HKEY_CURRENT_USER";
                used = 3;
            } else {
                first = "HKEY_USERS";
            }
        } else {
            return false;
        }
    }
    std::vector<std::string> rest;
    if (SameName(first, "HKEY_LOCAL_MACHINE") || SameName(first, "HKLM")) {
        hive = kMachine;
    } else if (SameName(first, "HKEY_CURRENT_USER") || SameName(first, "HKCU")) {
        hive = kCurrentUser;
    } else if (SameName(first, "HKEY_USERS") || SameName(first, "HKU")) {
        hive = kUsers;
    } else if (SameName(first, "HKEY_CLASSES_ROOT") || SameName(first, "HKCR")) {
        hive = kMachine;
        rest = {"SOFTWARE", "Classes"};
    } else {
        return false;
    }
    rest.insert(rest.end(), parts.begin() + static_cast<std::ptrdiff_t>(used), parts.end());
    parts = std::move(rest);
    return true;
}

}  // namespace win32
