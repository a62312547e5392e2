// How registry paths are read: names compared without case, paths split into keys, and
// the hive a path starts from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace win32 {

bool SameName(const std::string& a, const std::string& b);
// The name with ASCII letters in lower case: equal for names SameName matches.
std::string FoldedName(const std::string& name);
// A key name as Windows accepts one: 1 to 255 characters, no '\' and no control
// characters; and UTF-8, since the hive files print key names as they are.
bool ValidKeyName(const std::string& name);
// Length of a name as Windows counts it, in UTF-16 units (a byte that is not UTF-8 counts one).
size_t NameLength(std::string_view name);
// Length of the well-formed UTF-8 sequence at text[pos], 0 when the bytes there are not one.
size_t Utf8SequenceAt(std::string_view text, size_t pos);
// The key names of a path, empty components dropped.
std::vector<std::string> SplitPath(const std::string& path);

// The hives that have files. HKEY_CLASSES_ROOT lives inside HKEY_LOCAL_MACHINE.
enum Hive { kMachine, kCurrentUser, kUsers, kHiveCount };
extern const char* const kHiveNames[kHiveCount];

// Resolves the leading components of a path to a hive and the components that stay
// below it (HKEY_CLASSES_ROOT gains SOFTWARE\Classes). False for an unknown root.
bool ResolveHive(std::vector<std::string>& parts, int& hive);

} // namespace win32
