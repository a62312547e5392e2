// The vector of region extents and its notifications.
#include "imagelib/GenericRoiExtentBroadcastingVector.h"

#include "imagelib/OrtelanException.h"
#include "imagelib/ZErrors.h"

namespace Corvane {

// Keeps pointers to region extents and tells registered listeners when the set shrinks or when a
// broadcaster it listens to reports a change. Items belong to the vector once added, since
// Truncate deletes those it cuts off. AddItem sends no notification. The destructor goes through
// Truncate, so listeners still registered then get a last OnChange if items remained.
GenericRoiExtentBroadcastingVector::GenericRoiExtentBroadcastingVector(int32_t capacity)
{
    m_Items.SetCapacity(capacity);
}

GenericRoiExtentBroadcastingVector::~GenericRoiExtentBroadcastingVector()
{
    // No exception leaves a destructor: an item whose destructor changed the vector
    // under us ends the clean-up here.
    try {
        Truncate(0);
    } catch (const Corvane::Exception&) {
    }
}

void GenericRoiExtentBroadcastingVector::Notify()
{
    // The count is read again on each pass, so a listener appended during an OnChange call is
    // reached in the same round.
    for (int32_t i = 0; i < m_Listeners.GetCount(); ++i)
        static_cast<IListener*>(m_Listeners.GetAt(i))->OnChange(this);
}

void GenericRoiExtentBroadcastingVector::AddListener(IListener* listener)
{
    m_Listeners.Append(listener);
}

void GenericRoiExtentBroadcastingVector::RemoveListener(IListener* listener)
{
    const int32_t index = m_Listeners.Find(listener);
    if (index >= 0)
        m_Listeners.RemoveAt(index);
}

const ZPointerArray& GenericRoiExtentBroadcastingVector::GetListeners() const
{
    return m_Listeners;
}

void GenericRoiExtentBroadcastingVector::OnChange(IBroadcaster*)
{
    Notify();
}

void GenericRoiExtentBroadcastingVector::AddItem(GenericRoiExtent* item)
{
    m_Items.Append(item);
}

GenericRoiExtent* GenericRoiExtentBroadcastingVector::GetItem(int32_t index) const
{
    return static_cast<GenericRoiExtent*>(m_Items.GetAt(index));
}

int32_t GenericRoiExtentBroadcastingVector::GetItemCount() const
{
    return m_Items.GetCount();
}

void GenericRoiExtentBroadcastingVector::Truncate(int32_t count)
{
    if (count < 0)
        throw Corvane::Ortelan::Exception(Z_ERROR_PARAMETER_OUT_OF_RANGE);
    // Taken before SetCapacity, while the old count still stands. With 5 items, Truncate(3)
    // deletes indexes 3 and 4 and notifies once; Truncate(5) deletes nothing and stays silent.
    const bool removed = count < m_Items.GetCount();
    for (int32_t i = count; i < m_Items.GetCount(); ++i)
        delete GetItem(i);
    m_Items.SetCapacity(count);
    if (removed)
        Notify();
}

} // namespace Corvane
