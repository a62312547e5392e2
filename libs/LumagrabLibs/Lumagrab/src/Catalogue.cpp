// The catalogue: the parameter table's rows with their element names, and the lookup by
// id and by name.
#include "Catalogue.h"
#include "DeclaredParams.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace lumagrab {
namespace {

// The elements a qualified parameter answers.
constexpr uint32_t kQualifiers[] = { 0, LU_QUALIFIER_IN_EFFECT, LU_QUALIFIER_DEFAULT, LU_QUALIFIER_MINIMUM,
    LU_QUALIFIER_MAXIMUM, LU_QUALIFIER_SLIDER_SET, LU_QUALIFIER_SLIDER_GET, LU_QUALIFIER_SLIDER_DEFAULT,
    LU_QUALIFIER_SLIDER_MINIMUM, LU_QUALIFIER_SLIDER_MAXIMUM };

// Turns the plain parameter rows into definitions, adding what can be derived: the colour-format
// items, the range of an enumeration and the element names. Catalogue() runs it once.
std::vector<ParamDef> Build()
{
    std::vector<ParamDef> defs;
    for (const ParamRow* row = ParamRowsBegin(); row != ParamRowsEnd(); ++row) {
        // The reference holds for this pass of the loop alone, since the next emplace_back may
        // move the elements.
        ParamDef& def = defs.emplace_back();
        static_cast<ParamRow&>(def) = *row;
        // Must come before the range step below, which reads def.items.
        if (def.id == LU_PARAM_COLOR_FORMAT && def.kind == ObjectKind::Channel) {
            def.items = kColorFormatItems;
            def.itemCount = kColorFormatItemCount;
        }
        // A range of 0 to 0 on an enumeration with items counts as not given and is taken from the
        // items, in whatever order they stand: values 20, 36 and 22 give 20 to 36. Such a row
        // needs at least one item, since items[0] is read first.
        if (def.type == LU_TYPE_ENUM && def.items != nullptr && def.minimum == 0 && def.maximum == 0) {
            def.minimum = static_cast<int32_t>(def.items[0].value);
            def.maximum = def.minimum;
            for (int32_t i = 0; i < def.itemCount; ++i) {
                def.minimum = std::min(def.minimum, static_cast<int32_t>(def.items[i].value));
                def.maximum = std::max(def.maximum, static_cast<int32_t>(def.items[i].value));
            }
        }
        // Names are stored from element 0 up to this one, gaps included, so that an element number
        // is also its index in names. With first 1 and count 4, last is 4 and five names are made;
        // HasElement tells which of them are real.
        const uint32_t last = def.elements == Elements::Qualified ? LU_QUALIFIER_SLIDER_MAXIMUM
            : def.Indexed()                                       ? def.first + def.count - 1
                                                                  : 0;
        // Element 0 of a parameter that is not indexed keeps the plain name; the others get a
        // colon and their number, as in "name:3".
        for (uint32_t e = 0; e <= last; ++e)
            def.names.push_back(e == 0 && !def.Indexed() ? std::string(def.name)
                                                         : std::string(def.name) + ":" + std::to_string(e));
    }
    return defs;
}

} // namespace

const LuParamItem kColorFormatItems[] = {
    { "Y8", kFormatY8 },
    { "Y10", kFormatY10 },
    { "Y12", kFormatY12 },
    { "BAYER8", kFormatBayer8 },
    { "RGB24", kFormatRgb24 },
};
const int32_t kColorFormatItemCount = static_cast<int32_t>(std::size(kColorFormatItems));

// The end of a list is exclusive: first 1 and count 4 accept 1 to 4. A qualified parameter accepts
// just the numbers in kQualifiers, though names holds entries for the numbers between them.
bool ParamDef::HasElement(uint32_t element) const
{
    switch (elements) {
    case Elements::Single:
        return element == 0;
    case Elements::Listed:
    case Elements::Block:
        return element >= first && element < first + count;
    case Elements::Qualified:
        return std::find(std::begin(kQualifiers), std::end(kQualifiers), element) != std::end(kQualifiers);
    }
    return false;
}

// A qualified parameter lists element 0 alone; its qualifiers are accepted by HasElement but not
// enumerated here.
std::vector<uint32_t> ParamDef::ElementList() const
{
    switch (elements) {
    case Elements::Single:
    case Elements::Qualified:
        return { 0 };
    case Elements::Listed:
    case Elements::Block:
        break;
    }
    std::vector<uint32_t> list;
    for (uint32_t e = first; e < first + count; ++e)
        list.push_back(e);
    return list;
}

// The pointer leads into names, so it is good while this definition lives unchanged. An element
// beyond the list gets the plain name.
const char* ParamDef::ElementName(uint32_t element) const
{
    return element < names.size() ? names[element].c_str() : name;
}

const LuParamItem* ParamDef::FindItem(intptr_t value) const
{
    for (int32_t i = 0; i < itemCount; ++i)
        if (items[i].value == value)
            return &items[i];
    return nullptr;
}

const LuParamItem* ParamDef::FindItem(const char* text) const
{
    for (int32_t i = 0; i < itemCount; ++i)
        if (strcasecmp(items[i].name, text) == 0)
            return &items[i];
    return nullptr;
}

// The list never changes after the first call, which is what lets Index() and FindParam hand out
// pointers into it.
const std::vector<ParamDef>& Catalogue()
{
    static const std::vector<ParamDef> catalogue = Build();
    return catalogue;
}

namespace {

// The kind fills the upper 32 bits, so one id can exist under several kinds without a clash: kind
// 2 with base 0x100 gives 0x200000100.
uint64_t IndexKey(ObjectKind kind, uint32_t base)
{
    return (static_cast<uint64_t>(kind) << 32) | base;
}

// Every parameter call looks its definition up: by key, not by a walk of the list.
const std::unordered_map<uint64_t, const ParamDef*>& Index()
{
    static const std::unordered_map<uint64_t, const ParamDef*> index = [] {
        std::unordered_map<uint64_t, const ParamDef*> map;
        // emplace keeps the entry already there, so the first of two rows with the same kind and
        // id wins, as it does in the walk of FindParamByName.
        for (const ParamDef& def : Catalogue())
            map.emplace(IndexKey(def.kind, def.id), &def);
        return map;
    }();
    return index;
}

} // namespace

// Splits the id into the parameter and its element, then checks both. On success element is set
// and refusal is left alone; on failure it is the other way round.
const ParamDef* FindParam(ObjectKind kind, uint32_t id, uint32_t* element, LUSTATUS* refusal)
{
    const uint32_t base = id & ~kElementMask;
    const uint32_t index = id & kElementMask;
    const auto found = Index().find(IndexKey(kind, base));
    // Declared parameters are asked for only when the catalogue has no match, so a catalogue row
    // takes precedence.
    const ParamDef* declared = found == Index().end() ? FindDeclared(kind, base) : nullptr;
    if (found == Index().end() && declared == nullptr) {
        *refusal = LU_ERR_NOT_FOUND;
        return nullptr;
    }
    const ParamDef& def = declared != nullptr ? *declared : *found->second;
    // With first 1 and count 4, element 5 reports the end of the list, while element 0 is reported
    // as not found.
    if (!def.HasElement(index)) {
        // Past the last element of a list: callers that fill lists stop there.
        *refusal = def.Indexed() && index >= def.first ? LU_ERR_PAST_END : LU_ERR_NOT_FOUND;
        return nullptr;
    }
    *element = index;
    return &def;
}

const ParamDef* FindParamByName(ObjectKind kind, const char* name, uint32_t* id)
{
    for (const ParamDef& def : Catalogue()) {
        if (def.kind != kind)
            continue;
        // Since names is indexed by element, the position of the match is also what gets added to
        // the base id: "name:3" gives def.id + 3. HasElement skips names made just to fill the
        // gaps.
        for (uint32_t e = 0; e < def.names.size(); ++e) {
            if (def.HasElement(e) && strcasecmp(def.names[e].c_str(), name) == 0) {
                *id = def.id + e;
                return &def;
            }
        }
    }
    // A declared parameter is found by its name alone and gives its own id, with no element added.
    if (const ParamDef* declared = FindDeclaredByName(kind, name); declared != nullptr) {
        *id = declared->id;
        return declared;
    }
    return nullptr;
}

// With whole set, the structure is cleared first; otherwise fields not assigned below keep what
// the caller had in them. The name and items are borrowed from def, so def must outlive the use of
// info.
void FillParamInfo(const ParamDef& def, uint32_t element, ParamInfo* info, bool whole)
{
    if (whole)
        std::memset(info, 0, sizeof *info);
    info->reserved0 = 0;
    info->name = def.ElementName(element);
    info->type = def.type;
    info->minimum = def.minimum;
    info->maximum = def.maximum;
    info->defaultValue = def.defaultValue;
    info->hasDefault = def.hasDefault ? 1 : 0;
    info->category = def.category;
    info->itemCount = def.itemCount;
    info->items = def.items;
    info->availabilityMask = def.mask;
    info->flags = def.flags;
    // The reverse of the split in FindParam: passing this identifier back there leads to the same
    // element.
    info->identifier = def.id + element;
}

} // namespace lumagrab
