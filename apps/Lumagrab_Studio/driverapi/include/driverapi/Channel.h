// The wrapper of an acquisition channel and the surfaces it hands out.
#pragma once

#include "driverapi/Board.h"
#include "driverapi/BuildMode.h"
#include "driverapi/Containers.h"
#include "driverapi/Signaling.h"
#include "driverapi/Surface.h"
#include "driverapi/UserDataHook.h"

#if !defined(LUMAGRAB_FILTER_BUILD)
#include "driverapi/ImageListItem.h"
#include "imagelib/GenericRoiExtentBroadcastingVector.h"
#include "imagelib/IBroadcaster.h"
#endif

#include <cstdint>
#include <memory>

namespace Corvane::Lumagrab {

// An acquisition channel on one connector of a board. It keeps the surface
// wrappers it had to make for surfaces the driver handed it with signals, so
// that a surface handle maps back to one wrapper, and deletes them when it goes.
//
// Construction and destruction run on the owner's thread while no signal of the
// channel is dispatched; GetSurfaceByHandle runs on the driver library's thread.
//
// In the studio the channel also listens to its own extent vector: a change of
// the items is written to the driver as the channel's image list.
class Channel : public LumagrabObjectWithSignaling
#if !defined(LUMAGRAB_FILTER_BUILD)
    ,
                public Corvane::IListener
#endif
{
public:
#if !defined(LUMAGRAB_FILTER_BUILD)
    // Creates the driver channel on the board's connector of that name.
    Channel(Board& board, const char* connectorName);
#else
    // Creates the driver channel on the board's connector of that number.
    Channel(Board& board, int32_t connector);
#endif

    // Deletes the driver channel and raises "Cannot delete Channel: …" when the
    // driver refuses; the destructor then tries once more.
    void Close();

    // Never throws. Deletes the driver channel unless Close did (which also waits
    // until no callback of it runs), then the surface wrappers. A driver channel
    // that cannot be deleted is told to call back nobody.
    ~Channel() override;

    // The one wrapper of a surface this channel's signals carry: read from the
    // surface's context, or made (and kept) on first sight. −13 for a handle
    // that is not a surface's.
    Surface* GetSurfaceByHandle(uint32_t surfaceHandle) override;

    // Channel state 2 (active) becomes 1 (idle); other states stay.
    void SetIdleIfActive();
    // 5 (no resources) becomes 1, 2 stays, any other state becomes 3 (ready).
    void SetReadyUnlessActive();

    // Surface wrappers the channel made (tests and diagnostics).
    int32_t GetSurfaceCount() const
    {
        return m_surfaces->GetCount();
    }
    int32_t GetSurfaceCapacity() const
    {
        return m_surfaces->GetCapacity();
    }

#if !defined(LUMAGRAB_FILTER_BUILD)
    // The image list: items are ImageListItem objects, owned by the vector.
    Corvane::GenericRoiExtentBroadcastingVector& GetExtents()
    {
        return m_extents;
    }

    // Writes the image list to the driver: mode 2 (no images) for an empty
    // vector, else mode 6 and the four values of each item, then zeros for the
    // driver's further images until it answers −9 past its list. A write the
    // driver refuses raises; an item without getters raises the image
    // library's 0x7FFF.
    void OnImageListChanged();
    void OnChange(Corvane::IBroadcaster* broadcaster) override;
#endif

#if LUMAGRAB_HAS_USER_DATA
    UserDataHook& GetUserDataHook()
    {
        return m_userData;
    }
#endif

private:
    std::unique_ptr<Internal::List<Surface*>> m_surfaces;
#if !defined(LUMAGRAB_FILTER_BUILD)
    Corvane::GenericRoiExtentBroadcastingVector m_extents { 0 };
#endif
    bool m_closed = false;
#if LUMAGRAB_HAS_USER_DATA
    UserDataHook m_userData;
#endif
};

} // namespace Corvane::Lumagrab
