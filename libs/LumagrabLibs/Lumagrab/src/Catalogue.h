// The typed catalogue of parameters: names, types, levels, categories, ranges,
// defaults, items and flags of every parameter each kind of object answers.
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
    kCategoryBoardInformation = 16,
};

// Enumeration values of the channel's colour format (LU_PARAM_COLOR_FORMAT).
enum ColorFormatItem : int32_t {
    kFormatY8 = 1,
    kFormatY10 = 2,
    kFormatY12 = 3,
    kFormatBayer8 = 4,
    kFormatRgb24 = 5,
};

struct ParamDef {
    uint32_t id = 0;          // identifier of element 0
    uint32_t first = 0;       // first valid element
    uint32_t count = 1;       // number of valid elements from `first`
    ObjectKind kind = ObjectKind::Channel;
    const char* name = "";
    int32_t type = LU_TYPE_INT;
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t defaultValue = 0;
    bool hasDefault = false;
    double floatMinimum = 0.0;  // exclusive lower bound of a float parameter
    double floatMaximum = 0.0;
    int32_t category = 0;
    uint32_t flags = 0;
    const LuParamItem* items = nullptr;
    int32_t itemCount = 0;
    std::vector<std::string> elementNames;  // "Name" or "Name:k", one per element

    bool Indexed() const { return count > 1 || first > 0; }
    bool ReadOnly() const { return (flags & LU_FLAG_READ_ONLY) != 0; }
    const char* ElementName(uint32_t element) const { return elementNames[element - first].c_str(); }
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

}  // namespace lumagrab
