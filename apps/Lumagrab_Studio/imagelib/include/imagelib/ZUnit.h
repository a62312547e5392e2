// Units of length and the predefined ones.
#pragma once

#include <cstdint>

// A unit of length. Units are copied as whole records.
struct ZUnit {
    // Read by nothing; 0 in every predefined unit.
    int32_t n32Reserved0;
    int32_t n32Reserved1;
    // The size of the unit in metres.
    float f32Magnitude;
    // NUL-terminated, at most 15 characters; the micrometre's first byte is 0xB5.
    char pszName[16];

    const char* GetName() const { return pszName; }
    // This unit's magnitude divided by the other's; the largest finite float when
    // this unit's magnitude is 0.
    float Ratio(const ZUnit& other) const;
};

// The predefined units, in the order of the table.
enum class ZUnitId : int32_t {
    None,
    Micrometre,
    Millimetre,
    Centimetre,
    Decimetre,
    Metre,
    Decametre,
    Hectometre,
    Kilometre,
    Mil,
    Inch,
    Feet,
    Yard,
    Mile,
};

inline constexpr int32_t Z_PREDEFINED_UNIT_COUNT = 14;

const ZUnit& ZPredefinedUnit(ZUnitId id);
