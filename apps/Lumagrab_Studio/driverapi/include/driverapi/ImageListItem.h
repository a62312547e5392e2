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
// LU_PARAM_IMAGE_LIST_X, LU_PARAM_IMAGE_LIST_Y, LU_PARAM_IMAGE_LIST_WIDTH and LU_PARAM_IMAGE_LIST_HEIGHT,
// each + the item's index).
class ImageListItem : public Corvane::GenericRoiExtent {
public:
    static constexpr int ValueCount = 4;
    ImageValueSource values[ValueCount];
};

} // namespace Corvane::Lumagrab

#endif
