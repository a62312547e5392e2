// How registry paths are read: names compared without case, paths split into keys, and
// the hive a path starts from.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace win32 {

constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;

bool SameName(const std::string& a, const std::string& b);
// A key name as Windows accepts one: 1 to 255 characters, no '\' and no control characters.
bool ValidKeyName(const std::string& name);
// The key names of a path, empty components dropped.
std::vector<std::string> SplitPath(const std::string& path);

// The hives that have files. HKEY_CLASSES_ROOT lives inside HKEY_LOCAL_MACHINE.
enum Hive { kMachine, kCurrentUser, kUsers, kHiveCount };
extern const char* const kHiveNames[kHiveCount];

// Resolves the leading components of a path to a hive and the components that stay
// below it (HKEY_CLASSES_ROOT gains SOFTWARE\Classes). False for an unknown root.
bool ResolveHive(std::vector<std::string>& parts, int& hive);

}  // namespace win32
