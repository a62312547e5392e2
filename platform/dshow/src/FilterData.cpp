// Encoding and decoding of the mapper's "FilterData".
#include <dshow/FilterData.h>

#include <cstring>

namespace dshow {

namespace {

// The most pins and types a record may hold: far beyond any filter, small enough that
// a hostile count cannot make a reader allocate much.
constexpr DWORD kMaximumPins = 256;
// Bounds the media types of one pin. The conversion from REGFILTER2 and the decoder both accept
// 256 and refuse 257.
constexpr DWORD kMaximumTypes = 256;
// Counted in UTF-16 units, not bytes, so the longest name takes 2048 bytes in a record.
constexpr DWORD kMaximumName = 1024;

// Shifts the lowest byte out first, so the record is little-endian whatever the host: 0x00200000
// is stored as 00 00 20 00.
void PutDword(std::vector<BYTE>& out, DWORD value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

// Appends the structure as it lies in memory. Reader::Guid copies it back the same way, so the two
// must change together.
void PutGuid(std::vector<BYTE>& out, const GUID& guid)
{
    const auto* bytes = reinterpret_cast<const BYTE*>(&guid);
    out.insert(out.end(), bytes, bytes + sizeof guid);
}

// A cursor over borrowed bytes, which must outlive it. Each read checks what is left before
// touching it and moves at_ only on success, so at_ never passes size_ and size_ - at_ cannot
// wrap.
class Reader {
public:
    Reader(const BYTE* bytes, size_t size)
        : bytes_(bytes)
        , size_(size)
    {
    }
    bool Dword(DWORD& value)
    {
        if (size_ - at_ < 4)
            return false;
        // Cleared first because the loop ORs the bytes in.
        value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<DWORD>(bytes_[at_ + static_cast<size_t>(i)]) << (8 * i);
        at_ += 4;
        return true;
    }
    bool Guid(GUID& guid)
    {
        if (size_ - at_ < sizeof guid)
            return false;
        std::memcpy(&guid, bytes_ + at_, sizeof guid);
        at_ += sizeof guid;
        return true;
    }
    bool Units(std::u16string& text, DWORD count)
    {
        // Halving the remainder instead of doubling count cannot overflow. With 7 bytes left, 3
        // units pass and 4 are refused.
        if ((size_ - at_) / 2 < count)
            return false;
        text.resize(count);
        for (DWORD i = 0; i < count; ++i)
            text[i] = static_cast<char16_t>(bytes_[at_ + 2 * i] | bytes_[at_ + 2 * i + 1] << 8);
        at_ += 2 * static_cast<size_t>(count);
        return true;
    }
    bool AtEnd() const { return at_ == size_; }

private:
    const BYTE* bytes_;
    size_t size_;
    size_t at_ = 0;
};

} // namespace

// Copies the names and GUIDs out of the source, so the result does not depend on its pointers
// afterwards. The result is meaningful only when this returns true.
bool FilterDataFromRegFilter2(const REGFILTER2& source, FilterData& data)
{
    data = FilterData {};
    // rgPins belongs to version 1 of the structure; version 2 keeps a different pin layout in the
    // same union. A null array is accepted only with a count of zero.
    if (source.dwVersion != 1 || source.cPins > kMaximumPins || (source.cPins && !source.rgPins))
        return false;
    data.merit = source.dwMerit;
    for (ULONG i = 0; i < source.cPins; ++i) {
        const REGFILTERPINS& pin = source.rgPins[i];
        if (pin.nMediaTypes > kMaximumTypes || (pin.nMediaTypes && !pin.lpMediaType))
            return false;
        FilterDataPin out;
        out.flags = (pin.bRendered ? REG_PINFLAG_B_RENDERER : 0) | (pin.bOutput ? REG_PINFLAG_B_OUTPUT : 0)
            | (pin.bZero ? REG_PINFLAG_B_ZERO : 0) | (pin.bMany ? REG_PINFLAG_B_MANY : 0);
        if (pin.clsConnectsToFilter)
            out.connectsToFilter = *pin.clsConnectsToFilter;
        if (pin.strName)
            out.name = pin.strName;
        if (out.name.size() > kMaximumName)
            return false;
        for (UINT t = 0; t < pin.nMediaTypes; ++t) {
            const REGPINTYPES& type = pin.lpMediaType[t];
            // A missing GUID pointer is stored as an all-zero GUID, which keeps the major and
            // minor types paired.
            out.types.emplace_back(type.clsMajorType ? *type.clsMajorType : GUID {},
                type.clsMinorType ? *type.clsMinorType : GUID {});
        }
        data.pins.push_back(std::move(out));
    }
    return true;
}

// DecodeFilterData reads the fields in exactly this order, with each count ahead of its items. The
// size limits are enforced by the decoder, so data has to respect them to be read back.
std::vector<BYTE> EncodeFilterData(const FilterData& data)
{
    std::vector<BYTE> out;
    PutDword(out, data.version);
    PutDword(out, data.merit);
    PutDword(out, static_cast<DWORD>(data.pins.size()));
    for (const FilterDataPin& pin : data.pins) {
        PutDword(out, pin.flags);
        PutGuid(out, pin.connectsToFilter);
        PutDword(out, static_cast<DWORD>(pin.name.size()));
        for (char16_t unit : pin.name) {
            out.push_back(static_cast<BYTE>(unit & 0xFF));
            out.push_back(static_cast<BYTE>(unit >> 8));
        }
        PutDword(out, static_cast<DWORD>(pin.types.size()));
        for (const auto& [major, minor] : pin.types) {
            PutGuid(out, major);
            PutGuid(out, minor);
        }
    }
    return out;
}

bool DecodeFilterData(const BYTE* bytes, size_t size, FilterData& data)
{
    data = FilterData {};
    if (!bytes)
        return false;
    Reader reader(bytes, size);
    DWORD pins = 0;
    // The chain stops at the first failure, so the pin count is tested only once it has really
    // been read.
    if (!reader.Dword(data.version) || data.version != 1 || !reader.Dword(data.merit) || !reader.Dword(pins)
        || pins > kMaximumPins)
        return false;
    for (DWORD i = 0; i < pins; ++i) {
        FilterDataPin pin;
        DWORD nameLength = 0;
        DWORD types = 0;
        // Each length is checked against its limit before it is used to size anything.
        if (!reader.Dword(pin.flags) || !reader.Guid(pin.connectsToFilter) || !reader.Dword(nameLength)
            || nameLength > kMaximumName || !reader.Units(pin.name, nameLength) || !reader.Dword(types)
            || types > kMaximumTypes)
            return false;
        for (DWORD t = 0; t < types; ++t) {
            GUID major {};
            GUID minor {};
            if (!reader.Guid(major) || !reader.Guid(minor))
                return false;
            pin.types.emplace_back(major, minor);
        }
        data.pins.push_back(std::move(pin));
    }
    // Leftover bytes mean the counts do not describe the whole record, so what was decoded is
    // dropped.
    if (!reader.AtEnd()) {
        data = FilterData {};
        return false;
    }
    return true;
}

} // namespace dshow
