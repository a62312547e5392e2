// A key of the registry tree: its subkeys and values and the lookups by name.
#include "RegistryNode.h"

#include <algorithm>
#include <cstdint>

#include "RegistryNames.h"

namespace win32 {

namespace {

// Lists shorter than this are scanned: building a table would cost more than it saves.
constexpr size_t kIndexFrom = 16;

// FNV-1a over the name with ASCII letters folded, so that names SameName matches agree.
uint32_t NameHash(const std::string& name)
{
    uint32_t hash = 2166136261u;
    for (char c : name) {
        const unsigned char folded = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a')
                                                            : static_cast<unsigned char>(c);
        hash = (hash ^ folded) * 16777619u;
    }
    return hash;
}

template <typename List, typename NameOf>
size_t Lookup(
    const List& list, std::unique_ptr<RegistryNode::Index>& index, const std::string& name, NameOf nameOf)
{
    if (list.size() < kIndexFrom) {
        for (size_t i = 0; i < list.size(); ++i) {
            if (SameName(nameOf(list[i]), name))
                return i;
        }
        return SIZE_MAX;
    }
    if (!index) {
        index = std::make_unique<RegistryNode::Index>();
        for (size_t i = 0; i < list.size(); ++i)
            index->Add(NameHash(nameOf(list[i])), i);
    }
    const uint32_t hash = NameHash(name);
    const size_t mask = index->slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const auto& slot = index->slots[at];
        if (slot.position == 0)
            return SIZE_MAX;
        if (slot.hash == hash && SameName(nameOf(list[slot.position - 1]), name))
            return slot.position - 1;
    }
}

template <typename List, typename NameOf>
void Appended(const List& list, std::unique_ptr<RegistryNode::Index>& index, NameOf nameOf)
{
    if (index)
        index->Add(NameHash(nameOf(list.back())), list.size() - 1);
}

const std::string& ChildName(const RegistryNodeRef& child)
{
    return child->name;
}
const std::string& ValueName(const RegistryNode::Value& value)
{
    return value.first;
}

template <typename Visit> void ForEachBelow(RegistryNode& node, Visit visit)
{
    std::vector<RegistryNode*> pending { &node };
    while (!pending.empty()) {
        RegistryNode* current = pending.back();
        pending.pop_back();
        visit(*current);
        for (const auto& child : current->Children())
            pending.push_back(child.get());
    }
}

} // namespace

void RegistryNode::Index::Add(uint32_t hash, size_t position)
{
    if (2 * (count + 1) > slots.size()) {
        std::vector<Slot> old(std::max<size_t>(64, 2 * slots.size()));
        old.swap(slots);
        count = 0;
        for (const auto& slot : old) {
            if (slot.position)
                Add(slot.hash, slot.position - 1);
        }
    }
    const size_t mask = slots.size() - 1;
    size_t at = hash & mask;
    while (slots[at].position)
        at = (at + 1) & mask;
    slots[at] = { hash, static_cast<uint32_t>(position + 1) };
    ++count;
}

size_t RegistryNode::ChildIndex(const std::string& name) const
{
    return Lookup(children_, childIndex_, name, ChildName);
}

size_t RegistryNode::ValueIndex(const std::string& name) const
{
    return Lookup(values_, valueIndex_, name, ValueName);
}

RegistryNodeRef RegistryNode::AddChild(const std::string& childName)
{
    auto child = std::make_shared<RegistryNode>();
    child->name = childName;
    child->parent = this;
    child->hive = hive;
    child->depth = depth + 1;
    children_.push_back(child);
    Appended(children_, childIndex_, ChildName);
    return child;
}

void RegistryNode::InsertChild(size_t index, RegistryNodeRef child)
{
    childIndex_.reset();
    child->parent = this;
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
}

RegistryNodeRef RegistryNode::RemoveChild(size_t index)
{
    childIndex_.reset();
    RegistryNodeRef child = std::move(children_[index]);
    children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(index));
    return child;
}

std::vector<RegistryNodeRef> RegistryNode::TakeChildren()
{
    childIndex_.reset();
    return std::exchange(children_, {});
}

void RegistryNode::SetChildren(std::vector<RegistryNodeRef> children)
{
    childIndex_.reset();
    children_ = std::move(children);
    for (auto& child : children_)
        child->parent = this;
}

void RegistryNode::AddValue(std::string valueName, RegistryValue value)
{
    values_.emplace_back(std::move(valueName), std::move(value));
    Appended(values_, valueIndex_, ValueName);
}

void RegistryNode::InsertValue(size_t index, Value value)
{
    valueIndex_.reset();
    values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
}

RegistryNode::Value RegistryNode::RemoveValue(size_t index)
{
    valueIndex_.reset();
    Value value = std::move(values_[index]);
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(index));
    return value;
}

std::vector<RegistryNode::Value> RegistryNode::TakeValues()
{
    valueIndex_.reset();
    return std::exchange(values_, {});
}

void RegistryNode::SetValues(std::vector<Value> values)
{
    valueIndex_.reset();
    values_ = std::move(values);
}

void MarkDeleted(RegistryNode& node)
{
    ForEachBelow(node, [](RegistryNode& each) { each.deleted = true; });
}

void MarkLive(RegistryNode& node)
{
    ForEachBelow(node, [](RegistryNode& each) { each.deleted = false; });
}

} // namespace win32
