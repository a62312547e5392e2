// The registry tree behind RegistryStore. Every field is guarded by the store's mutex.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <win32/RegistryStore.h>

namespace win32 {

class RegistryNode {
public:
    std::string name;               // as first written
    RegistryNode* parent = nullptr;  // null for a hive's root and for a detached key
    int hive = -1;                  // which hive file holds it
    bool deleted = false;
    std::vector<RegistryNodeRef> children;                     // creation order
    std::vector<std::pair<std::string, RegistryValue>> values;  // creation order
};

}  // namespace win32
