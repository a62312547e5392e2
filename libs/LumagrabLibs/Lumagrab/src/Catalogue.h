// The catalogue of parameters as one data table: for every (object kind, id) its name,
// type, access, level, range or items, default, elements and the boards that answer it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Enumeration values of the channel's colour format (LU_PARAM_COLOR_FORMAT).
enum ColorFormatItem : int32_t {
    kFormatY8 = 1,
    kFormatY10 = 2,
    kFormatY12 = 3,
    kFormatBayer8 = 4,
    kFormatRgb24 = 5,
};

// One bit per board kind (BoardKind::bit); a parameter answers on the kinds of its mask.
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

// One row of the catalogue. Fields keep their declaration order: the table uses
// designated initialisers and leaves what a row does not need at its default.
struct ParamDef {
    ObjectKind kind = ObjectKind::Channel;
    uint32_t id = 0; // identifier of element 0
    const char* name = "";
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
    const char* textDefault = ""; // texts
    Elements elements = Elements::Single;
    uint32_t first = 0; // Listed/Block: first element and count
    uint32_t count = 1;
    const LuParamItem* items = nullptr;
    int32_t itemCount = 0;
    const uint32_t* mask = nullptr; // availability mask of the items
    uint32_t boards = kAllBoards; // board kinds whose objects answer it
    bool bayerOnly = false; // answers LU_ERR_UNAVAILABLE off a Bayer format
    std::vector<std::string> names = {}; // filled by the catalogue: one per element

    bool Indexed() const { return elements == Elements::Listed || elements == Elements::Block; }
    bool ReadOnly() const { return (flags & LU_FLAG_READ_ONLY) != 0; }
    bool HasElement(uint32_t element) const;
    // "Name" for element 0 of a single or qualified parameter, else "Name:k".
    const char* ElementName(uint32_t element) const;
    // The elements a caller may name, in order.
    std::vector<uint32_t> ElementList() const;
    // Item of the enumeration with this value or name (names compare without case).
    const LuParamItem* FindItem(intptr_t value) const;
    const LuParamItem* FindItem(const char* name) const;
};

// Every parameter, in the order LuEnumerateParameters lists them.
const std::vector<ParamDef>& Catalogue();

// The definition of id for an object of this kind. On failure *refusal is
// LU_ERR_NOT_FOUND (no such parameter) or LU_ERR_PAST_END (an element past the list).
const ParamDef* FindParam(ObjectKind kind, uint32_t id, uint32_t* element, LUSTATUS* refusal);
// The same by element name ("Width", "SignalEnable:1"), compared without case.
const ParamDef* FindParamByName(ObjectKind kind, const char* name, uint32_t* id);

// The information block of one element, before an object adds what depends on it.
// Without `whole` only the named fields are written (enough for the library's own
// checks); with it the reserved words are zeroed too, as callers receive it.
void FillParamInfo(const ParamDef& def, uint32_t element, ParamInfo* info, bool whole);

// Items shared by objects.
extern const LuParamItem kColorFormatItems[];
extern const int32_t kColorFormatItemCount;

} // namespace lumagrab
