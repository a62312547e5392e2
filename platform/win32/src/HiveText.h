// The text form of a hive file: values printed as "name"=type:data lines under [key]
// lines, and those lines read back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "RegistryNode.h"

namespace win32 {

struct HiveProblem {
    size_t line; // from 1
    std::string reason;
};

// The whole file of hive number hive (see RegistryNames.h) whose root key is root.
// Linear in the size of the tree.
std::string PrintHive(const RegistryNode& root, int hive);

// Reads a hive file's text into root, a fresh root key of that hive. A line that cannot
// be read is left out and reported; the rest is read. Linear in the size of the text.
void ParseHive(std::string_view text, int hive, RegistryNode& root, std::vector<HiveProblem>& problems);

} // namespace win32
