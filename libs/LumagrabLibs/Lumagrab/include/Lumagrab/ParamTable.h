// The driver library's parameters as C++ data, from its one table (ParamTable.inc): the
// library builds its catalogue from these rows, and applications look up what the driver
// does not hand out (element counts, slider steps, which ids a write can change).
#pragma once

#include <cstdint>
#include <iterator>

#include "Lumagrab/Lumagrab.h"

namespace lumagrab {

enum class ObjectKind { Configuration, Board, Channel, Surface };

// Categories offered by the category parameter (LU_PARAM_CATEGORIES).
enum Category : int32_t {
    kCategoryAcquisition = 1,
    kCategoryImageFormat = 2,
    kCategoryCamera = 3,
    kCategorySignals = 4,
    kCategoryImageList = 5,
    kCategorySurface = 6,
    kCategoryDriver = 7,
    kCategoryWhiteBalance = 8,
    kCategoryLookupTable = 9,
    kCategoryShading = 10,
    kCategoryVideo = 11,
    kCategoryEncoder = 12,
    kCategoryIoLines = 13,
    kCategoryBoardInformation = 16,
    // Not among the category parameter's items: its parameters belong to no listed category.
    kCategoryUnlisted = 31,
};

// One bit per board kind; a parameter answers on the kinds of its mask.
enum BoardBit : uint32_t {
    kFerroxBit = 1u << 0,
    kQuarnBit = 1u << 1,
    kTavelBit = 1u << 2,
    kVeska3Bit = 1u << 3,
    kShadraBit = 1u << 4,
    kShadraCalBit = 1u << 5,
    kShadraCal2Bit = 1u << 6,
    kVeska20Bit = 1u << 7,
    kAllBoards = 0xFFu,
    kShadingBoards = kShadraCalBit | kShadraCal2Bit,
    kShadraBoards = kShadraBit | kShadingBoards,
    kColourCameras = kFerroxBit | kShadraBoards,
    kCameraBoards = kFerroxBit | kQuarnBit | kShadraBoards,
    kVideoBoards = kTavelBit | kVeska3Bit | kVeska20Bit,
};

// How a parameter's elements are read (Indexed rows).
enum class Elements : uint8_t {
    Single, // element 0 only
    Listed, // first .. first + count - 1, each listed on its own by the enumeration
    Block, // the same, listed once as a block of type 4 (6 with a mask)
    Qualified, // value + LU_QUALIFIER_*: default, bounds, slider
};

// The low bits of an id that number its elements.
constexpr uint32_t kElementMask = 0x3FFF;
// Most ids one row lists as changed by its writes.
constexpr size_t kMaxAffected = 6;

// One row of the table. Fields keep their declaration order: rows use designated
// initialisers and leave what they do not need at its default.
struct ParamRow {
    uint32_t id = 0; // identifier of element 0
    const char* name = "";
    ObjectKind kind = ObjectKind::Channel;
    int32_t type = LU_TYPE_INT; // type of one element
    uint32_t flags = 2; // level | LU_FLAG_*
    int32_t category = 0;
    int32_t minimum = 0; // integers, enumerations (from the items when 0, 0)
    int32_t maximum = 0;
    int32_t defaultValue = 0;
    bool hasDefault = false;
    double floatMinimum = 0.0; // floats: inclusive bounds
    double floatMaximum = 0.0;
    double floatDefault = 0.0;
    double floatStep = 0.0; // floats: the step a slider offers, 0 for none
    const char* textDefault = ""; // texts
    Elements elements = Elements::Single;
    uint32_t first = 0; // Listed/Block: first element and count
    uint32_t count = 1;
    const LuParamItem* items = nullptr;
    int32_t itemCount = 0;
    const uint32_t* mask = nullptr; // availability mask of the items
    uint32_t boards = kAllBoards; // board kinds whose objects answer it
    bool bayerOnly = false; // answers LU_ERR_UNAVAILABLE off a Bayer format
    uint32_t affects[kMaxAffected] = {}; // ids a write can change besides its own; 0 ends
    bool affectsAll = false; // a write can change any parameter of the object

    constexpr bool Indexed() const { return elements == Elements::Listed || elements == Elements::Block; }
    constexpr bool ReadOnly() const { return (flags & LU_FLAG_READ_ONLY) != 0; }
    // Elements an "every element" write reaches: first .. first + count - 1, or element 0.
    constexpr uint32_t WritableElements() const { return Indexed() ? count : 1; }
};

namespace table {

using K = ObjectKind;
constexpr uint32_t kBasic = 1, kAdvanced = 2, kExpert = 3, kPrivate = 4;
constexpr uint32_t kRO = LU_FLAG_READ_ONLY, kLive = LU_FLAG_LIVE, kSummary = LU_FLAG_SUMMARY;

#define LU_PARAM(...)
#define LU_PARAM_ALSO(...)
#define LU_PARAM_ITEMS(array, ...) inline constexpr LuParamItem array[] = { __VA_ARGS__ };
#define LU_PARAM_MASK(array, ...) inline constexpr uint32_t array[] = { __VA_ARGS__ };
#include "Lumagrab/ParamTable.inc"
#undef LU_PARAM_MASK
#undef LU_PARAM_ITEMS
#undef LU_PARAM_ALSO
#undef LU_PARAM

#define ITEMS(array) .items = array, .itemCount = static_cast<int32_t>(std::size(array))
#define LU_PARAM(symbol, identifier, text, ...) { .id = identifier, .name = text, __VA_ARGS__ },
#define LU_PARAM_ALSO(symbol, text, ...) { .id = LU_PARAM_##symbol, .name = text, __VA_ARGS__ },
#define LU_PARAM_ITEMS(...)
#define LU_PARAM_MASK(...)
inline constexpr ParamRow kRows[] = {
#include "Lumagrab/ParamTable.inc"
};
#undef LU_PARAM_MASK
#undef LU_PARAM_ITEMS
#undef LU_PARAM_ALSO
#undef LU_PARAM
#undef ITEMS

} // namespace table

// Every row, in the order LuEnumerateParameters lists them.
constexpr const ParamRow* ParamRowsBegin()
{
    return std::begin(table::kRows);
}
constexpr const ParamRow* ParamRowsEnd()
{
    return std::end(table::kRows);
}

// The row of id (any element of it) on objects of this kind; null when none answers it.
constexpr const ParamRow* FindParamRow(ObjectKind kind, uint32_t id)
{
    const uint32_t base = id & ~kElementMask;
    for (const ParamRow& row : table::kRows)
        if (row.kind == kind && row.id == base)
            return &row;
    return nullptr;
}

// The same on whichever kind answers it first: callers that know no object kind.
constexpr const ParamRow* FindParamRow(uint32_t id)
{
    const uint32_t base = id & ~kElementMask;
    for (const ParamRow& row : table::kRows)
        if (row.id == base)
            return &row;
    return nullptr;
}

} // namespace lumagrab
