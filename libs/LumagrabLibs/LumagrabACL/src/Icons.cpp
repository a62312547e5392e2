// The classes' icons (resources 102, 106, 206): 32 x 32 pictures drawn here, one
// character a pixel. What a form shows for the control and what it draws.
#include "Icons.h"

#include <cstdint>

namespace {

// Width and height in one: the row arrays, the pixel array and the icon entries below all take
// their size from it.
constexpr int kSize = 32;

// '.' lets what lies under the icon show.
constexpr uint32_t Colour(char c)
{
    // Values are 0xAARRGGBB, with FF on top for an opaque pixel: 'r' gives red E0, green 20, blue
    // 20. Case matters, and not in one direction: 'G' and 'B' are lighter than 'g' and 'b', but
    // 'N' is darker than 'n'.
    switch (c) {
    case 'k':
        return 0xFF000000u; // outline
    case 'g':
        return 0xFF606060u; // body
    case 'G':
        return 0xFFB0B0B0u; // light body, bracket
    case 'b':
        return 0xFF2050C0u; // lens, knobs
    case 'B':
        return 0xFF90C0F0u; // highlight
    case 'r':
        return 0xFFE02020u; // recording lamp
    case 'n':
        return 0xFF208040u; // circuit board
    case 'N':
        return 0xFF105020u; // board edge
    case 'y':
        return 0xFFE0C030u; // contacts
    case 'w':
        return 0xFFF0F0F0u; // label
    default:
        // Alpha 0 makes the pixel transparent. This also catches unknown characters, so a mistyped
        // letter shows as a hole in the picture and not as an error.
        return 0x00000000u;
    }
}

// Turns rows of characters into pixels. The constructor is constexpr and the pictures below are
// constexpr objects, so the work is done while compiling and nothing runs when the module loads.
struct Picture {
    uint32_t pixels[kSize * kSize];
    // Takes the array by reference to keep its length in the type: only an array of exactly 32
    // rows fits. The length of each row is not part of the type, so a row with more than 32
    // characters loses the rest without a message.
    constexpr explicit Picture(const char* const (&rows)[kSize])
        : pixels()
    {
        // Pixels are stored row by row from the top, left to right. In the camera, row 9, column 2
        // is 'k', so pixels[9 * 32 + 2], index 290, becomes opaque black. A missing row would be a
        // null pointer, which cannot be read in a constant expression and so stops the build.
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                pixels[y * kSize + x] = Colour(rows[y][x]);
    }
};

// A camera seen from the front: body, viewfinder, lens, lamp.
constexpr const char* kCameraRows[kSize] = {
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "........kkkkkkk.................",
    "........kgggggk.................",
    "........kgggggk.................",
    "..kkkkkkkkkkkkkkkkkkkkkkkkkkkk..",
    "..kGGGGGGGGGGGGGGGGGGGGGGGGGGk..",
    "..kGGGGGGGGGGGGGkGGGGGGGGGGGGk..",
    "..kggggggggggkkkGkkkgggggrgggk..",
    "..kgggggggggkGGGbGGGkgggrrrggk..",
    "..kggggggggkGbbbbbbbGkgggrgggk..",
    "..kgggggggkGbbBbkbbbbGkggggggk..",
    "..kgggggggkGbBBBkkkbbGkggggggk..",
    "..kgggggggkGbbBkkkkbbGkggggggk..",
    "..kggggggkGbbkkkkkkkbbGkgggggk..",
    "..kgggggggkGbbkkkkkbbGkggggggk..",
    "..kgggggggkGbbkkkkkbbGkggggggk..",
    "..kgggggggkGbbbbkbbbbGkggggggk..",
    "..kggggggggkGbbbbbbbGkgggggggk..",
    "..kgggggggggkGGGbGGGkggggggggk..",
    "..kggggggggggkkkGkkkgggggggggk..",
    "..kgggggggggggggkggggggggggggk..",
    "..kkkkkkkkkkkkkkkkkkkkkkkkkkkk..",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
};

// Three sliders: the driver's settings.
constexpr const char* kConfigurationRows[kSize] = {
    "................................",
    "................................",
    "................................",
    "......kkkkk.....................",
    "......kBbbk.....................",
    "..kkkkkBbbkkkkkkkkkkkkkkkkkkkk..",
    "..kgggkBbbkggggggggggggggggggk..",
    "..kgggkBbbkggggggggggggggggggk..",
    "..kkkkkBbbkkkkkkkkkkkkkkkkkkkk..",
    "......kBbbk.....................",
    "......kkkkk.....................",
    "................................",
    "..................kkkkk.........",
    "..................kBbbk.........",
    "..kkkkkkkkkkkkkkkkkBbbkkkkkkkk..",
    "..kgggggggggggggggkBbbkggggggk..",
    "..kgggggggggggggggkBbbkggggggk..",
    "..kkkkkkkkkkkkkkkkkBbbkkkkkkkk..",
    "..................kBbbk.........",
    "..................kkkkk.........",
    "................................",
    "...........kkkkk................",
    "...........kBbbk................",
    "..kkkkkkkkkkBbbkkkkkkkkkkkkkkk..",
    "..kggggggggkBbbkgggggggggggggk..",
    "..kggggggggkBbbkgggggggggggggk..",
    "..kkkkkkkkkkBbbkkkkkkkkkkkkkkk..",
    "...........kBbbk................",
    "...........kkkkk................",
    "................................",
    "................................",
    "................................",
};

// A board from above: bracket, chips, the edge connector.
constexpr const char* kBoardRows[kSize] = {
    "................................",
    "................................",
    "................................",
    "ggg.............................",
    "gGg.............................",
    "gGgNNNNNNNNNNNNNNNNNNNNNNNNNNNN.",
    "gGgnnnnnnnnnnnnnnnnnnnnnnnnnnnN.",
    "gGgnnnnnnnnnnnnnnnnnnnnnnnnnnnN.",
    "gGgnnynynynynynynynynynynynynnN.",
    "gGgnnnkkkkkkkkknnnkkkkkkkkknnnN.",
    "gGgnnnkgggggggknnnkkkkkkkkknnnN.",
    "gGgnnnkgggggggknnnkkkkkkkkknnnN.",
    "gGgnnnkgggggggknnnkkkkkkkkknnnN.",
    "gGgnnnkgggggggknnnkkkkkkkkknnnN.",
    "gGgnnnkgggggggknnnnnnnnnnnnnnnN.",
    "gGgnnnkgggggggknnnnnnnnnnnnnnnN.",
    "gGgnnnkgggggggknnnkkkkkkkkknnnN.",
    "gGgnnnkkkkkkkkknnnkkkkkkkkknnnN.",
    "gGgnnnnynynynynnnnkkkkkkkkknnnN.",
    "gGgnnnnnnnnnnnnnnnkkkkkkkkknnnN.",
    "gGgnnnnnnnnnnnnnnnkkkkkkkkknnnN.",
    "gGgnnnnnnnnnnnnnnnnnnnnnnnnnnnN.",
    "gGgnnnnnnnnnnnnnnnnnwwwwwnnnnnN.",
    "gGgnnnnnnnnnnnnnnnnnwwwwwnnnnnN.",
    "gGgnnnnnnnnnnnnnnnnnnnnnnnnnnnN.",
    "gGgNNNNNNNNNNNNNNNNNNNNNNNNNNNN.",
    "gGg..ynynynynynynynynynynynyn...",
    "gGg..ynynynynynynynynynynynyn...",
    "ggg..ynynynynynynynynynynynyn...",
    "................................",
    "................................",
    "................................",
};

// These objects have static storage, so the pixel arrays that the icon entries below refer to
// exist for as long as the module is loaded.
constexpr Picture kCamera(kCameraRows);
constexpr Picture kConfiguration(kConfigurationRows);
constexpr Picture kBoard(kBoardRows);

} // namespace

// A const object at namespace scope is normally private to its source file. The extern
// declarations in Icons.h give these three external linkage, so that header must stay included
// here or the resource table could not link to them.
const win32::IconImage kZCameraIcon { kSize, kSize, kCamera.pixels };
const win32::IconImage kZConfigurationIcon { kSize, kSize, kConfiguration.pixels };
// A new picture needs its rows, a Picture built from them, an entry here and an extern declaration
// in Icons.h.
const win32::IconImage kZBoardIcon { kSize, kSize, kBoard.pixels };
