// ClrCompose: a colour image from three gray planes.
#include "imagelib/ZErrors.h"
#include "imagelib/ZImageOperations.h"

void ClrCompose(
    const ZROI<ZBW8>& first, const ZROI<ZBW8>& second, const ZROI<ZBW8>& third, ZROI<ZC24>& destination)
{
    ZClearError();
    int32_t code = Z_OK;
    if (first.GetImagePtr(0, 0) == nullptr || second.GetImagePtr(0, 0) == nullptr
        || third.GetImagePtr(0, 0) == nullptr || destination.GetImagePtr(0, 0) == nullptr) {
        code = Z_ERROR_NO_IMAGE_MEMORY;
    } else {
        const int32_t width = destination.GetWidth();
        const int32_t height = destination.GetHeight();
        if (first.GetWidth() != width || second.GetWidth() != width || third.GetWidth() != width
            || first.GetHeight() != height || second.GetHeight() != height || third.GetHeight() != height)
            code = Z_ERROR_NOT_SAME_SIZE;
    }
    if (code != Z_OK) {
        ZSetError(code);
        ZTrace("ClrCompose");
        return;
    }
    destination.SetColorSystem(Z_COLOR_SYSTEM_RGB);
    const int32_t width = destination.GetWidth();
    const int32_t height = destination.GetHeight();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* red = first.GetImagePtr(0, y);
        const uint8_t* green = second.GetImagePtr(0, y);
        const uint8_t* blue = third.GetImagePtr(0, y);
        uint8_t* to = destination.GetImagePtr(0, y);
        for (int32_t x = 0; x < width; ++x) {
            to[3 * x] = blue[x];
            to[3 * x + 1] = green[x];
            to[3 * x + 2] = red[x];
        }
    }
}
