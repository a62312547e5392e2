// A vector of region extents that tells its listeners when it changes.
#pragma once

#include <cstdint>

#include "imagelib/IBroadcaster.h"
#include "imagelib/ZPointerArray.h"

namespace Corvane {

// An item of the broadcasting vector; what it holds belongs to the code that reads
// the items.
class GenericRoiExtent {
public:
    virtual ~GenericRoiExtent() = default;
};

// An owning list of items that tells its listeners when items go away. It is itself a
// listener, passing changes of what it listens to on to its own listeners. Not
// locked: its owner's lock guards it. Bad indexes throw Corvane::Ortelan::Exception 1011.
class GenericRoiExtentBroadcastingVector : public IBroadcaster, public IListener {
public:
    explicit GenericRoiExtentBroadcastingVector(int32_t capacity);
    // Truncate(0), then both arrays are freed.
    ~GenericRoiExtentBroadcastingVector() override;
    GenericRoiExtentBroadcastingVector(const GenericRoiExtentBroadcastingVector&) = delete;
    GenericRoiExtentBroadcastingVector& operator=(const GenericRoiExtentBroadcastingVector&) = delete;

    // Calls OnChange of each listener, the count read again at every step.
    void Notify() override;
    // Appends; the same listener may be added twice.
    void AddListener(IListener* listener) override;
    // Removes the first entry equal to the listener; nothing when it is not there.
    void RemoveListener(IListener* listener) override;
    const ZPointerArray& GetListeners() const override;
    void OnChange(IBroadcaster* broadcaster) override;

    // Takes ownership of the item and appends it.
    void AddItem(GenericRoiExtent* item);
    GenericRoiExtent* GetItem(int32_t index) const;
    int32_t GetItemCount() const;
    // Destroys the items from index `count` on, makes the capacity exactly `count` and,
    // when anything was destroyed, notifies. A negative count throws 1011.
    void Truncate(int32_t count);

private:
    ZPointerArray m_Items;
    ZPointerArray m_Listeners;
};

} // namespace Corvane
