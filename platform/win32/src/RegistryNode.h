// A key of the registry tree behind RegistryStore. Every field is guarded by the store's mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <win32/RegistryStore.h>

namespace win32 {

class RegistryNode {
public:
    using Value = std::pair<std::string, RegistryValue>;

    std::string name; // as first written
    RegistryNode* parent = nullptr; // null for a hive's root and for a detached key
    int hive = -1; // which hive file holds it
    size_t depth = 0; // keys between it and its hive's root, itself included
    bool deleted = false;

    // Subkeys and values in creation order. Change them only through the calls below,
    // which keep the name lookups right.
    const std::vector<RegistryNodeRef>& Children() const { return children_; }
    const std::vector<Value>& Values() const { return values_; }

    // Index of the subkey or value of that name (any case), SIZE_MAX when there is none.
    size_t ChildIndex(const std::string& name) const;
    size_t ValueIndex(const std::string& name) const;

    // A new subkey at the end of the list.
    RegistryNodeRef AddChild(const std::string& name);
    void InsertChild(size_t index, RegistryNodeRef child);
    RegistryNodeRef RemoveChild(size_t index);
    std::vector<RegistryNodeRef> TakeChildren();
    void SetChildren(std::vector<RegistryNodeRef> children);

    void AddValue(std::string name, RegistryValue value);
    RegistryValue& ValueAt(size_t index) { return values_[index].second; }
    void InsertValue(size_t index, Value value);
    Value RemoveValue(size_t index);
    std::vector<Value> TakeValues();
    void SetValues(std::vector<Value> values);

    // Positions in a list by name hash (open addressing, never more than half full): built
    // once a list is long enough for a scan to cost more than a lookup, kept up to date on
    // appends, dropped on other changes. Small and without an allocation per entry, so
    // that a hive of 100,000 values loads in time linear in its size.
    struct Index {
        struct Slot {
            uint32_t hash;
            uint32_t position; // in the list, plus one; 0 for an empty slot
        };
        std::vector<Slot> slots;
        size_t count = 0;
        void Add(uint32_t hash, size_t position);
    };

private:
    std::vector<RegistryNodeRef> children_;
    std::vector<Value> values_;
    mutable std::unique_ptr<Index> childIndex_;
    mutable std::unique_ptr<Index> valueIndex_;
};

// Marks node and every key below it deleted, or live again. No recursion: trees may be deep.
void MarkDeleted(RegistryNode& node);
void MarkLive(RegistryNode& node);

} // namespace win32
