// The text form of a hive file: values printed as "name"=type:data lines under [key]
// lines, and those lines read back.
#pragma once

#include <string>

#include <win32/RegistryStore.h>

#include "RegistryNode.h"

namespace win32 {

// Appends the lines of node and every key below it; path is node's full path. A hive's
// root gets no [line] unless it holds values.
void WriteKey(std::string& out, const RegistryNode& node, const std::string& path, bool isRoot);

// Reads one value line (not a [key] line); false with a reason on malformed input.
bool ParseValueLine(const std::string& line, std::string& name, RegistryValue& value, std::string& reason);

}  // namespace win32
