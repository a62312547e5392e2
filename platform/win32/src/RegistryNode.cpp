// A key of the registry tree: its subkeys and values and the lookups by name.
#include "RegistryNode.h"

#include <cstdint>

#include "RegistryNames.h"

namespace win32 {

namespace {

// Lists shorter than this are scanned: building a table would cost more than it saves.
constexpr size_t kIndexFrom = 16;

// Finds the position of a name, or SIZE_MAX if it is absent. The index is built on the first
// lookup in a long list, so even a const lookup may write to the node, and simultaneous callers
// need a lock around it.
template <typename List, typename NameOf>
size_t Lookup(const List& list, std::unique_ptr<std::unordered_map<std::string, size_t>>& index,
    const std::string& name, NameOf nameOf)
{
    if (list.size() < kIndexFrom) {
        for (size_t i = 0; i < list.size(); ++i) {
            if (SameName(nameOf(list[i]), name))
                return i;
        }
        return SIZE_MAX;
    }
    if (!index) {
        index = std::make_unique<std::unordered_map<std::string, size_t>>();
        index->reserve(list.size());
        // emplace keeps the first entry for a folded name, so the table gives the same answer as
        // the scan above.
        for (size_t i = 0; i < list.size(); ++i)
            index->emplace(FoldedName(nameOf(list[i])), i);
    }
    const auto found = index->find(FoldedName(name));
    return found == index->end() ? SIZE_MAX : found->second;
}

const std::string& ChildName(const RegistryNodeRef& child)
{
    return child->name;
}
const std::string& ValueName(const RegistryNode::Value& value)
{
    return value.first;
}

// Visits the node itself and everything below it. The explicit stack keeps deep trees off the call
// stack. It holds raw pointers, so visit must not remove nodes.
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

size_t RegistryNode::ChildIndex(const std::string& name) const
{
    return Lookup(children_, childIndex_, name, ChildName);
}

size_t RegistryNode::ValueIndex(const std::string& name) const
{
    return Lookup(values_, valueIndex_, name, ValueName);
}

// Does not look for an existing child of that name; a caller that wants unique names must check
// first.
RegistryNodeRef RegistryNode::AddChild(const std::string& childName)
{
    auto child = std::make_shared<RegistryNode>();
    child->name = childName;
    child->parent = this;
    // Hive and depth come from the parent here and are not set again by InsertChild or
    // SetChildren.
    child->hive = hive;
    child->depth = depth + 1;
    // Must run before the push_back, while size() is still the position the child will get: with
    // 20 children the new one is entered as 20.
    if (childIndex_)
        childIndex_->emplace(FoldedName(childName), children_.size());
    children_.push_back(child);
    return child;
}

void RegistryNode::InsertChild(size_t index, RegistryNodeRef child)
{
    // Inserting shifts the positions after it, so the whole index is dropped and the next long
    // lookup rebuilds it. Removal and replacement do the same.
    childIndex_.reset();
    child->parent = this;
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
}

RegistryNodeRef RegistryNode::RemoveChild(size_t index)
{
    childIndex_.reset();
    // Taken out before the erase so the node survives for the caller. The index must be in range;
    // it is not checked, so SIZE_MAX from a failed lookup must not get here.
    RegistryNodeRef child = std::move(children_[index]);
    children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(index));
    return child;
}

std::vector<RegistryNodeRef> RegistryNode::TakeChildren()
{
    childIndex_.reset();
    // exchange leaves a list that is certainly empty, which a plain move does not promise.
    return std::exchange(children_, {});
}

void RegistryNode::SetChildren(std::vector<RegistryNodeRef> children)
{
    childIndex_.reset();
    children_ = std::move(children);
    // The children may come from another node, so each is pointed at its new parent.
    for (auto& child : children_)
        child->parent = this;
}

void RegistryNode::AddValue(std::string valueName, RegistryValue value)
{
    // Must come before the emplace_back, which moves valueName away and changes size().
    if (valueIndex_)
        valueIndex_->emplace(FoldedName(valueName), values_.size());
    values_.emplace_back(std::move(valueName), std::move(value));
}

void RegistryNode::InsertValue(size_t index, Value value)
{
    // Later values move up by one, which would make their stored positions wrong.
    valueIndex_.reset();
    values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
}

RegistryNode::Value RegistryNode::RemoveValue(size_t index)
{
    valueIndex_.reset();
    // Moved out first, since the erase destroys or overwrites that slot.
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

// Marks the whole subtree, not just its top: an open handle can hold any node below and keep it
// alive after the removal.
void MarkDeleted(RegistryNode& node)
{
    ForEachBelow(node, [](RegistryNode& each) { each.deleted = true; });
}

// Reverses MarkDeleted for a subtree, clearing the flag on every node in it, whatever set it.
void MarkLive(RegistryNode& node)
{
    ForEachBelow(node, [](RegistryNode& each) { each.deleted = false; });
}

} // namespace win32
