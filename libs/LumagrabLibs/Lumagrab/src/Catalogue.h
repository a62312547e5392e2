// The catalogue of parameters: the rows of the one parameter table (Lumagrab/ParamTable.h)
// with their element names, looked up by id and by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Lumagrab/Lumagrab.h"
#include "Lumagrab/ParamTable.h"

namespace lumagrab {

// Enumeration values of the channel's colour format (LU_PARAM_COLOR_FORMAT).
enum ColorFormatItem : int32_t {
    kFormatY8 = 1,
    kFormatY10 = 2,
    kFormatY12 = 3,
    kFormatBayer8 = 4,
    kFormatRgb24 = 5,
};

// One row of the catalogue as the library answers it: the table's row with its element
// names.
struct ParamDef : ParamRow {
    std::vector<std::string> names = {}; // filled by the catalogue: one per element
    double rounding = 0.0; // declared by a test: writes keep multiples of it (0: as written)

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
