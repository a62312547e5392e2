// The driver's keyed lists: singly linked nodes {key, object, next} kept sorted by key,
// with a cursor at the last node found, so a walk in key order costs one step a look-up.
// Insert under a caller's key (refused when present) or under the lowest free key (the
// first missing from 0, 1, 2, ...). Removal frees the node only; the objects are the
// caller's. Not locked: each list's owner says what guards it.
#pragma once

#include <framework/Pool.h>

namespace tp {

template <class T> class CKeyedList {
public:
    CKeyedList() = default;
    ~CKeyedList() { Clear(); }
    CKeyedList(const CKeyedList&) = delete;
    CKeyedList& operator=(const CKeyedList&) = delete;

    // False when the key is present or no node could be had.
    bool Insert(ULONG key, T* object)
    {
        Node* before = nullptr;
        Node* at = head_;
        while (at != nullptr && at->key < key) {
            before = at;
            at = at->next;
        }
        if (at != nullptr && at->key == key)
            return false;
        auto* node = static_cast<Node*>(fw::AllocatePool(sizeof(Node), false));
        if (node == nullptr)
            return false;
        node->key = key;
        node->object = object;
        node->next = at;
        (before != nullptr ? before->next : head_) = node;
        ++count_;
        cursor_ = node;
        return true;
    }
    // Under the lowest key not in use; false when no node could be had.
    bool InsertLowest(T* object, ULONG* key)
    {
        ULONG free = 0;
        for (Node* at = head_; at != nullptr && at->key == free; at = at->next)
            ++free;
        if (!Insert(free, object))
            return false;
        if (key != nullptr)
            *key = free;
        return true;
    }
    // The object under `key`, null when missing.
    T* Find(ULONG key)
    {
        Node* at = (cursor_ != nullptr && cursor_->key <= key) ? cursor_ : head_;
        while (at != nullptr && at->key < key)
            at = at->next;
        if (at == nullptr || at->key != key)
            return nullptr;
        cursor_ = at;
        return at->object;
    }
    // Unlinks and frees the node of `key`; false when missing.
    bool Remove(ULONG key)
    {
        Node* before = nullptr;
        for (Node* at = head_; at != nullptr; before = at, at = at->next) {
            if (at->key != key)
                continue;
            (before != nullptr ? before->next : head_) = at->next;
            if (cursor_ == at)
                cursor_ = nullptr;
            fw::FreePool(at);
            --count_;
            return true;
        }
        return false;
    }
    // The key of the first object `match` accepts, in key order.
    template <class Match> bool FindKey(Match match, ULONG* key)
    {
        for (Node* at = head_; at != nullptr; at = at->next)
            if (match(at->object)) {
                *key = at->key;
                cursor_ = at;
                return true;
            }
        return false;
    }
    // Calls visit(key, object) in key order; visit must not change the list.
    template <class Visit> void ForEach(Visit visit)
    {
        for (Node* at = head_; at != nullptr; at = at->next)
            visit(at->key, at->object);
    }
    ULONG Count() const { return count_; }
    void Clear()
    {
        while (head_ != nullptr) {
            Node* next = head_->next;
            fw::FreePool(head_);
            head_ = next;
        }
        cursor_ = nullptr;
        count_ = 0;
    }

private:
    struct Node {
        ULONG key;
        T* object;
        Node* next;
    };
    Node* head_ = nullptr;
    Node* cursor_ = nullptr;
    ULONG count_ = 0;
};

} // namespace tp
