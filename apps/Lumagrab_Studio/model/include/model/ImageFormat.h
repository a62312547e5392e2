// What a channel's current image is: built by a frame-grabber source, copied by the
// image map and the region overlay.
#pragma once

#include <string>

struct ImageFormat {
    std::string colorFormat; // a name of the colour-format table
    int bayerPhase = 0; // 0 to 3; 0 when the channel has none
    bool imageList = false; // the channel delivers an image list
    bool luminanceOnly = false; // a Bayer format shows its raw samples only
    int scale = 1;
    bool flipHorizontal = false;
    bool flipVertical = false;
    int width = 0;
    int height = 0;

    bool operator==(const ImageFormat&) const = default;
    // Any field differs: the region overlay hides until the next frame.
    bool Differs(const ImageFormat& other) const { return !(*this == other); }
};
