// One item of a channel's image list: where each of its values comes from.
#pragma once

#include "driverapi/BuildMode.h"

#if !defined(LUMAGRAB_FILTER_BUILD)

#include "imagelib/GenericRoiExtentBroadcastingVector.h"

#include <cstdint>

namespace Corvane::Lumagrab {

// One value of an image-list item: a getter and the word it is called with.
struct ImageValueSource {
    uintptr_t userData = 0;
    int32_t (*getter)(uintptr_t userData) = nullptr;
};

// An item of a channel's extent vector: the four values of one image of the
// channel's image list, in the order the channel writes them (parameters
// 0x43B4000, 0x43BC000, 0x43C0000 and 0x43C4000, each + the item's index).
class ImageListItem : public Corvane::GenericRoiExtent {
public:
    static constexpr int ValueCount = 4;
    ImageValueSource values[ValueCount];
};

} // namespace Corvane::Lumagrab

#endif
