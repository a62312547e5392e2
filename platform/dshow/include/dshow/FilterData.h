// The "FilterData" value the filter mapper stores for a registered filter: our own
// layout of a version 1 REGFILTER2, little-endian, every count checked on reading.
//
//   u32 version (1), u32 merit, u32 pin count, then per pin:
//     u32 flags (REG_PINFLAG_B_*), GUID connects-to filter (zeros: none),
//     u32 name length in UTF-16 units, the units,
//     u32 media type count, then per type: GUID major type, GUID subtype (zeros: none).
// GUIDs are their 16 in-memory bytes.
#pragma once

#include <string>
#include <vector>

#include <dshow/Strmif.h>

namespace dshow {

struct FilterDataPin {
    DWORD flags = 0;
    GUID connectsToFilter {};
    std::u16string name;
    std::vector<std::pair<GUID, GUID>> types; // major type, subtype
};

struct FilterData {
    DWORD version = 1;
    DWORD merit = 0;
    std::vector<FilterDataPin> pins;
};

// A version 1 record; false for any other version or a malformed pin list.
bool FilterDataFromRegFilter2(const REGFILTER2& source, FilterData& data);
std::vector<BYTE> EncodeFilterData(const FilterData& data);
// false for bytes that do not hold exactly one well-formed record.
bool DecodeFilterData(const BYTE* bytes, size_t size, FilterData& data);

} // namespace dshow
