// The parameter record: information, cached value, reads and element-wise writes.
#include "model/Parameter.h"

#include "tools/ToolsException.h"

#include "Lumagrab/ParamTable.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <unordered_map>

namespace {

// 2^-52: float elements closer than this to element 0 count as equal.
constexpr double UniformTolerance = 2.220446049250313e-16;

// Every refresh and every write looks rows up: by key, not by a walk of the table.
const std::unordered_multimap<uint32_t, const lumagrab::ParamRow*>& RowsById()
{
    // Built once, on the first call. It is a multimap because the same id may have a row for more
    // than one kind of object.
    static const std::unordered_multimap<uint32_t, const lumagrab::ParamRow*> rows = [] {
        std::unordered_multimap<uint32_t, const lumagrab::ParamRow*> map;
        for (const lumagrab::ParamRow* row = lumagrab::ParamRowsBegin(); row != lumagrab::ParamRowsEnd();
             ++row)
            map.emplace(row->id, row);
        return map;
    }();
    return rows;
}

// The first row of id (any element of it), whichever kind of object it is on.
const lumagrab::ParamRow* FindRow(uint32_t id)
{
    // The keys carry no element number, so the element bits are cleared before the lookup.
    const auto [first, last] = RowsById().equal_range(id & ~lumagrab::kElementMask);
    const lumagrab::ParamRow* found = nullptr;
    // The map does not promise table order among equal keys. The lowest address is the row that
    // stands first in the table.
    for (auto it = first; it != last; ++it)
        if (found == nullptr || it->second < found)
            found = it->second;
    return found;
}

// The ids from id to the last element of its parameter, as the parameter table lists
// them; an id the table does not know has the one element it names.
struct ElementRange {
    uint32_t first = 0;
    uint32_t count = 1;
};

// An indexed row covers the elements first to first + count - 1. A row without an index answers
// for element 0 only.
bool IsElementOf(const lumagrab::ParamRow& row, uint32_t id)
{
    const uint32_t element = id & lumagrab::kElementMask;
    return row.Indexed() ? element >= row.first && element < row.first + row.count : element == 0;
}

ElementRange ElementsFrom(uint32_t id)
{
    const lumagrab::ParamRow* row = FindRow(id);
    // Not one of a listed parameter's elements: the driver answers for that id alone.
    if (row == nullptr || !row->Indexed() || !IsElementOf(*row, id))
        return { id, 1 };
    // Counts from the given element, not from the first: with first 1 and count 4, an id naming
    // element 3 gives 1 + 4 - 3 = 2, elements 3 and 4.
    return { id, row->first + row->count - (id & lumagrab::kElementMask) };
}

// Gives a block with known contents, so that a record whose information cannot be loaded does not
// hold random fields.
ParamInfo EmptyBlock(uint32_t id)
{
    ParamInfo block;
    std::memset(&block, 0, sizeof block);
    block.identifier = id;
    return block;
}

} // namespace

// Asks the driver for the information block but does not read the value, which is left to Refresh.
// If the driver refuses, info stays the empty block.
Parameter::Parameter(
    LumagrabObjectRef* ref_, uint32_t id_, bool filterItems_, const std::string& displayName_)
    : info(EmptyBlock(id_))
    , id(id_)
    , ref(ref_)
    , filterItems(filterItems_)
    , displayName(displayName_)
{
    ResetValue();
    LoadInfo();
}

// Takes a block the caller already has, so no driver call is made here.
Parameter::Parameter(
    LumagrabObjectRef* ref_, const ParamInfo& block, bool filterItems_, const std::string& displayName_)
    : id(static_cast<uint32_t>(block.identifier))
    , ref(ref_)
    , filterItems(filterItems_)
    , displayName(displayName_)
{
    std::memcpy(&info, &block, sizeof info);
    ResetValue();
}

// The copy reads through the same reference as the original. A new field must be added both here
// and in operator=, or copies will silently miss it.
Parameter::Parameter(const Parameter& other)
    : info(other.info)
    , id(other.id)
    , ref(other.ref)
    , unavailable(other.unavailable)
    , valid(other.valid)
    , liveChange(other.liveChange)
    , filterItems(other.filterItems)
    , intValue(other.intValue)
    , itemIndex(other.itemIndex)
    , floatValue(other.floatValue)
    , textValue(other.textValue)
    , itemNames(other.itemNames)
    , displayName(other.displayName)
    , checkBox(other.checkBox)
    , floatRange(other.floatRange)
    , allIndices(other.allIndices)
{
    AdoptAids(other);
}

Parameter& Parameter::operator=(const Parameter& other)
{
    if (this != &other) {
        info = other.info;
        id = other.id;
        ref = other.ref;
        unavailable = other.unavailable;
        valid = other.valid;
        liveChange = other.liveChange;
        filterItems = other.filterItems;
        intValue = other.intValue;
        itemIndex = other.itemIndex;
        floatValue = other.floatValue;
        textValue = other.textValue;
        itemNames = other.itemNames;
        displayName = other.displayName;
        checkBox = other.checkBox;
        floatRange = other.floatRange;
        allIndices = other.allIndices;
        AdoptAids(other);
    }
    return *this;
}

// An aid whose owner is null has not been updated yet and stays without one in the copy.
void Parameter::AdoptAids(const Parameter& other)
{
    // The copy's aids answer for the copy, not for the record they came from.
    if (other.checkBox.owner != nullptr)
        checkBox.owner = this;
    if (other.floatRange.owner != nullptr)
        floatRange.owner = this;
}

// Returns the cached value to its unread state, with -1 meaning no item. The information block,
// the item names and the aids are left alone.
void Parameter::ResetValue()
{
    textValue.clear();
    floatValue = 0.0;
    intValue = 0;
    liveChange = false;
    valid = true;
    itemIndex = -1;
    unavailable = false;
    allIndices = false;
    SpecialValueMap::Fill();
}

LumagrabObjectRef& Parameter::Ref() const
{
    // A record without a reference answers like an empty reference.
    static LumagrabObjectRef empty;
    return ref != nullptr ? *ref : empty;
}

bool Parameter::LoadInfo()
{
    // Reads into a local block, so a refused call leaves the previous information intact.
    ParamInfo block = EmptyBlock(id);
    try {
        Ref().GetParamInfo(id, block);
    } catch (const Corvane::Exception&) {
        return false;
    }
    info = block;
    return true;
}

// Loads the information first, because its type decides which value is read. False means there is
// no usable information, and the cached value is then untouched. A failed value read still returns
// true and shows up as 0 or empty text, with unavailable set if the driver gave that code.
bool Parameter::Refresh()
{
    valid = true;
    if (!LoadInfo() || info.type == LU_TYPE_NONE)
        return false;
    // Both aids are pointed at this record again, before any of the value reads.
    checkBox.Update(this);
    floatRange.Update(this);
    switch (info.type) {
    case LU_TYPE_INT:
        intValue = ReadInt();
        valid = GetMin() <= intValue && intValue <= GetMax();
        break;
    case LU_TYPE_ENUM: {
        textValue = ReadString();
        // The names must be rebuilt before the search, as itemIndex is a place in the filtered
        // list: with items A, B and C where B is not allowed, the text "C" gets index 1, not 2.
        BuildEnumNames();
        itemIndex = -1;
        for (std::size_t i = 0; i < itemNames.size(); ++i) {
            if (itemNames[i] == textValue) {
                itemIndex = static_cast<int32_t>(i);
                break;
            }
        }
        valid = itemIndex >= 0;
        break;
    }
    case LU_TYPE_STRING:
        textValue = ReadString();
        break;
    case LU_TYPE_FLOAT:
        floatValue = ReadFloat();
        break;
    default:
        break;
    }
    liveChange = (info.flags & LU_FLAG_LIVE) != 0;
    return true;
}

// A missing list or a count of zero or less gives 0, so loops over the items do not touch the null
// pointer.
int32_t Parameter::GetItemCount() const
{
    if (info.items == nullptr || info.itemCount <= 0)
        return 0;
    return static_cast<int32_t>(info.itemCount);
}

// Value v is described by bit v - 1 of the mask, in words of 32 bits: value 33 is bit 32, which is
// word 1, bit 0. Without a mask everything is allowed.
bool Parameter::IsItemAllowed(int32_t value) const
{
    if (info.availabilityMask == nullptr)
        return true;
    const int64_t bit = static_cast<int64_t>(value) - 1;
    const int64_t word = bit / 32;
    if (word < 0)
        return false; // no word of the mask describes values below 0
    return (info.availabilityMask[word] >> (bit & 31) & 1u) != 0;
}

void Parameter::BuildEnumNames()
{
    itemNames.clear();
    for (int32_t i = 0; i < GetItemCount(); ++i) {
        const LuParamItem& item = GetItem(i);
        if (filterItems && !IsItemAllowed(static_cast<int32_t>(item.value)))
            continue;
        // A nameless item still takes a place, so the positions of the items after it do not
        // shift.
        itemNames.emplace_back(item.name != nullptr ? item.name : "");
    }
}

// A successful read clears unavailable, the unavailable code sets it, and any other driver error
// leaves it as it was. All driver errors give 0, so the result alone does not tell a failure from
// a real zero. ReadFloat and ReadString follow the same pattern.
int32_t Parameter::ReadInt()
{
    int32_t value = 0;
    try {
        Ref().GetParamInt(id, value);
    } catch (const Corvane::Lumagrab::Exception& error) {
        if (error.GetCode() == LU_ERR_UNAVAILABLE)
            unavailable = true;
        return 0;
    }
    unavailable = false;
    return value;
}

double Parameter::ReadFloat()
{
    double value = 0.0;
    try {
        Ref().GetParamFloat(id, value);
    } catch (const Corvane::Lumagrab::Exception& error) {
        if (error.GetCode() == LU_ERR_UNAVAILABLE)
            unavailable = true;
        return 0.0;
    }
    unavailable = false;
    return value;
}

std::string Parameter::ReadString()
{
    std::string value;
    try {
        value = Ref().GetParamString(id);
    } catch (const Corvane::Lumagrab::Exception& error) {
        if (error.GetCode() == LU_ERR_UNAVAILABLE)
            unavailable = true;
        return {};
    }
    unavailable = false;
    return value;
}

// Passes the id of each element in turn to write. If one write throws, the elements before it keep
// the new value and those after it are not tried.
template <typename Write> void Parameter::WriteElements(Write write)
{
    // The table knows how many elements follow: every write is one the driver takes, and a
    // refusal is a real error that reaches the caller.
    const ElementRange elements = allIndices ? ElementsFrom(id) : ElementRange { id, 1 };
    for (uint32_t k = 0; k < elements.count; ++k)
        write(elements.first + k);
}

void Parameter::WriteInt(int32_t value)
{
    WriteElements([&](uint32_t element) { Ref().SetParamInt(element, value); });
}

void Parameter::WriteFloat(double value)
{
    WriteElements([&](uint32_t element) { Ref().SetParamFloat(element, value); });
}

// The driver's block already bounds the exposure by its two bound parameters, as read
// with the block: no second read per bound.
int32_t Parameter::GetMin()
{
    return static_cast<int32_t>(info.minimum);
}

int32_t Parameter::GetMax()
{
    return static_cast<int32_t>(info.maximum);
}

int32_t Parameter::GetStep()
{
    // Subtracts as unsigned, because the full int32 range, 4294967295 wide, would overflow a
    // signed difference.
    const uint32_t range = static_cast<uint32_t>(GetMax()) - static_cast<uint32_t>(GetMin());
    if (range <= 100)
        return 1;
    // 10 to the power floor(log10(range / 100)), in integers.
    uint32_t hundredths = range / 100;
    int32_t step = 1;
    // A range of 50000 starts at 500 and passes 50 to reach 5, which makes the step 100. The
    // widest range ends at 10000000, so step cannot overflow.
    while (hundredths >= 10) {
        hundredths /= 10;
        step *= 10;
    }
    return step;
}

// The unavailable part reflects the latest value read, so the answer is only as fresh as that
// read.
bool Parameter::IsReadOnly() const
{
    return unavailable || (info.flags & LU_FLAG_READ_ONLY) != 0;
}

// -1 to 20000 and -100 to 500 give true, while -5 to 20000 and -40000 to 0 give false.
bool Parameter::NeedsWideControl()
{
    const int32_t minimum = GetMin();
    if (minimum < -30000)
        return false;
    return !(GetMax() > 10000 && minimum < -1);
}

// The lower limit lets -1 through: -1 to 20000 is large, -2 to 20000 is not.
bool Parameter::IsLargeRange()
{
    return GetMax() > 10000 && GetMin() >= -1;
}

// Reports failure through its result and leaves the cached value and unavailable alone, so that
// probing other elements does not disturb the record.
bool Parameter::ReadElementInt(uint32_t element, int32_t& value) const
{
    try {
        Ref().GetParamInt(element, value);
        return true;
    } catch (const Corvane::Exception&) {
        return false;
    }
}

bool Parameter::ReadElementFloat(uint32_t element, double& value) const
{
    try {
        Ref().GetParamFloat(element, value);
        return true;
    } catch (const Corvane::Exception&) {
        return false;
    }
}

// Differs from ElementsFrom for an id that is not an element of a listed indexed parameter: 0
// here, 1 there.
uint32_t Parameter::ListedElementsFrom(uint32_t id)
{
    const lumagrab::ParamRow* row = FindRow(id);
    if (row == nullptr || !row->Indexed() || !IsElementOf(*row, id))
        return 0;
    return ElementsFrom(id).count;
}

// Counts the elements that can really be read, from this id up to the first refusal: if four are
// listed and the third fails, the result is 2. It relies on info.type, so the information must be
// loaded. Types other than numbers and enumerations give 0.
int32_t Parameter::CountElements()
{
    const bool integral = info.type == LU_TYPE_INT || info.type == LU_TYPE_ENUM;
    if (!integral && info.type != LU_TYPE_FLOAT)
        return 0;
    const ElementRange elements = ElementsFrom(id);
    uint32_t count = 0;
    for (; count < elements.count; ++count) {
        int32_t i = 0;
        double d = 0;
        if (integral ? !ReadElementInt(id + count, i) : !ReadElementFloat(id + count, d))
            break;
    }
    return static_cast<int32_t>(count);
}

// Compares each element with the first one rather than with its neighbour, so small differences
// cannot add up unnoticed. A refused read ends the comparison with true, as nothing different was
// found until then. Types without numeric elements give false.
bool Parameter::IsUniform()
{
    const uint32_t count = ElementsFrom(id).count;
    if (info.type == LU_TYPE_INT || info.type == LU_TYPE_ENUM) {
        int32_t first = 0;
        for (uint32_t element = 0; element < count; ++element) {
            int32_t value = 0;
            if (!ReadElementInt(id + element, value))
                return true;
            if (element == 0)
                first = value;
            else if (value != first)
                return false;
        }
        return true;
    }
    if (info.type == LU_TYPE_FLOAT) {
        double first = 0;
        for (uint32_t element = 0; element < count; ++element) {
            double value = 0;
            if (!ReadElementFloat(id + element, value))
                return true;
            if (element == 0)
                first = value;
            else if (std::fabs(value - first) > UniformTolerance)
                return false;
        }
        return true;
    }
    return false;
}

// 0 means not available, 1 available and 2 available as an indexed parameter.
int32_t Parameter::GetAvailability() const
{
    const uint32_t* mask = info.availabilityMask;
    switch (info.type) {
    case LU_TYPE_INT:
    case LU_TYPE_FLOAT:
        return mask == nullptr || mask[0] != 0 ? 1 : 0;
    case LU_TYPE_ENUM:
        if (mask == nullptr)
            return 1;
        // An enumeration with a mask is available as soon as one item is allowed. With a mask but
        // no items it is not.
        for (int32_t i = 0; i < GetItemCount(); ++i) {
            if (IsItemAllowed(static_cast<int32_t>(GetItem(i).value)))
                return 1;
        }
        return 0;
    case LU_TYPE_STRING:
        return 1;
    case LU_TYPE_INDEXED:
        return 2;
    case LU_TYPE_INDEXED_MASKED:
        return mask == nullptr || mask[0] != 0 ? 2 : 0;
    default:
        return 0;
    }
}

std::string Parameter::GetName() const
{
    return displayName.empty() ? GetDriverName() : displayName;
}

// Refreshes for the type and then reads the value again, so the text comes from the second read.
// An integer that cannot be read shows as "0".
std::string Parameter::GetValueText()
{
    if (!Refresh())
        return {};
    switch (info.type) {
    case LU_TYPE_INT:
        return std::to_string(ReadInt());
    case LU_TYPE_ENUM:
    case LU_TYPE_STRING:
        return ReadString();
    case LU_TYPE_FLOAT: {
        std::ostringstream text;
        // The stream's default precision keeps six significant digits: 0.123456789 becomes
        // 0.123457.
        text << ReadFloat();
        return text.str();
    }
    default:
        return {};
    }
}

bool Parameter::IsEditable()
{
    // Availability and liveChange both come from the information block, so it is reloaded before
    // they are used.
    Refresh();
    if (GetAvailability() == 0)
        return false;
    int32_t state = 0;
    try {
        Ref().GetParamInt(LU_PARAM_CHANNEL_STATE, state);
    } catch (const Corvane::Exception&) {
        return false;
    }
    // While the channel is active only a parameter flagged as live may be changed. In any other
    // state being available is enough.
    return state != LU_CHANNEL_ACTIVE || liveChange;
}

// Up to 20 characters count as short. Types other than strings are short without asking the
// driver.
bool Parameter::IsTextShort()
{
    if (info.type != LU_TYPE_STRING)
        return true;
    Refresh();
    return textValue.size() < 21;
}

// Only an integer with a default can be reset, and everything else throws. The write goes through
// WriteInt, so with allIndices set the default reaches the listed elements from this id on.
void Parameter::ResetToDefault()
{
    Refresh();
    if (info.hasDefault != 0 && info.type == LU_TYPE_INT) {
        WriteInt(static_cast<int32_t>(info.defaultValue));
        return;
    }
    throw Corvane::LumagrabStudio::Tools::Exception(
        "No default value for parameter \"" + GetName() + "\"", 0);
}

void Parameter::ApplyValue(LumagrabObjectRef* ref, const ParameterValue& value)
{
    Parameter record(ref, value.id, true, "");
    // Must follow the construction, which clears the flag through ResetValue. Refresh does not
    // touch it.
    record.allIndices = value.allIndices;
    record.Refresh();
    // The driver's type, not the caller, picks which field of value is written. Other types,
    // strings included, are left unwritten without an error.
    switch (record.info.type) {
    case LU_TYPE_INT:
    case LU_TYPE_ENUM:
        record.WriteInt(value.intValue);
        break;
    case LU_TYPE_FLOAT:
        record.WriteFloat(value.floatValue);
        break;
    default:
        break;
    }
}

bool CheckBoxMapping::IsChecked() const
{
    // Reads the driver instead of intValue, which Refresh does not fill for an enumeration.
    return owner != nullptr && owner->ReadInt() == checkedValue;
}

void CheckBoxMapping::SetChecked(bool checked) const
{
    if (owner != nullptr)
        owner->WriteInt(checked ? checkedValue : uncheckedValue);
}

// The owner is used at once, so it must not be null.
void CheckBoxMapping::Update(Parameter* owner_)
{
    owner = owner_;
    // A two-item enumeration whose items say on and off shows as a check box: checked is
    // the item that turns the function on. Only the automatic mode names its box.
    static const struct {
        const char* on;
        const char* off;
        const char* label;
    } pairs[] = { { "ON", "OFF", "" }, { "ENABLE", "DISABLE", "" }, { "AUTO", "MANUAL", "AUTO" } };
    const lumagrab::ParamRow* row = FindRow(owner->id);
    if (row != nullptr && row->type == LU_TYPE_ENUM && row->itemCount == 2) {
        for (const auto& pair : pairs) {
            // Tries both orders of the items: for OFF, ON the match comes with on = 1, and the
            // values are taken from the items themselves, not from their places.
            for (int32_t on = 0; on < 2; ++on) {
                const LuParamItem& checked = row->items[on];
                const LuParamItem& unchecked = row->items[1 - on];
                if (std::strcmp(checked.name, pair.on) == 0 && std::strcmp(unchecked.name, pair.off) == 0) {
                    label = pair.label;
                    checkedValue = static_cast<int32_t>(checked.value);
                    uncheckedValue = static_cast<int32_t>(unchecked.value);
                    applicable = true;
                    return;
                }
            }
        }
    }
    // The fields are all set again, since an earlier call may have left a matching pair in them.
    label = "Enable";
    checkedValue = 1;
    uncheckedValue = 0;
    applicable = false;
}

// Judges the cached value without asking the driver, so Refresh has to run first.
bool Parameter::IsValueValid() const
{
    switch (GetType()) {
    case LU_TYPE_INT:
        return intValue >= info.minimum && intValue <= info.maximum;
    case LU_TYPE_ENUM:
        // Refresh keeps an enumeration's value as its item's place among the allowed ones.
        return itemIndex >= 0;
    case LU_TYPE_FLOAT:
        // The table's float range; a parameter it does not know has no range to leave.
        return !floatRange.applicable
            || (floatValue >= floatRange.minimum && floatValue <= floatRange.maximum);
    default:
        return false;
    }
}

void FloatRangeHint::Update(Parameter* owner_)
{
    owner = owner_;
    const lumagrab::ParamRow* row = FindRow(owner->id);
    // A step above zero marks a row that carries a range. The id must also name one of the row's
    // elements.
    if (row != nullptr && row->type == LU_TYPE_FLOAT && row->floatStep > 0.0
        && IsElementOf(*row, owner->id)) {
        minimum = row->floatMinimum;
        maximum = row->floatMaximum;
        step = row->floatStep;
        applicable = true;
        return;
    }
    // Placeholder limits for a parameter without a listed range. As applicable is false,
    // IsValueValid does not test against them.
    minimum = -1;
    maximum = 1;
    step = static_cast<double>(0.1f);
    applicable = false;
}

// Tells whether a shown parameter may need a new read after a write to another. Elements of one
// parameter always count as affecting each other.
bool Parameter::WriteCanChange(uint32_t written, uint32_t shown)
{
    const uint32_t writtenBase = written & ~lumagrab::kElementMask;
    if ((shown & ~lumagrab::kElementMask) == writtenBase)
        return true;
    // Any object kind answering the id may be the one written: their rows together say.
    bool known = false;
    const auto [first, last] = RowsById().equal_range(writtenBase);
    for (auto it = first; it != last; ++it) {
        const lumagrab::ParamRow* row = it->second;
        known = true;
        if (row->affectsAll)
            return true;
        for (uint32_t affected : row->affects) {
            // A zero ends the list, so entries after it are not looked at. The listed ids are
            // compared without element bits and must be stored that way.
            if (affected == 0)
                break;
            if ((shown & ~lumagrab::kElementMask) == affected)
                return true;
        }
    }
    // An id the table does not know may change anything, so the answer is true. Only a known id
    // with no matching entry gives false.
    return !known;
}

namespace {

std::map<uint32_t, std::string>& SpecialValues()
{
    // Created on first use, so a record built during static initialisation finds the map ready.
    static std::map<uint32_t, std::string> values;
    return values;
}

} // namespace

// Does not fill the map itself: it hands out whatever Fill has put there, which runs when a record
// is built.
const std::map<uint32_t, std::string>& SpecialValueMap::Get()
{
    return SpecialValues();
}

void SpecialValueMap::Fill()
{
    std::map<uint32_t, std::string>& values = SpecialValues();
    // Runs on every ResetValue, and the test makes all calls after the first leave the shared map
    // as it is.
    if (values.empty())
        values.emplace(LU_PARAM_COLOR_CORRECTION, "NONE");
}
