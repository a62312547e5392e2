// Typed reads and writes of the catalogue: lookup, type conversion, range and state
// checks, the value store, parameter information and enumeration.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "DeclaredParams.h"
#include "Driver.h"
#include "Frames.h"
#include "Scripting.h"
#include "Status.h"

namespace lumagrab {
namespace {

// ToNumber accepts a text of 4095 bytes and refuses one of 4096.
constexpr size_t kMaxText = 4095; // longest text parameter, without its NUL

// The type of one element: a qualified parameter's slider elements are integers.
int32_t ElementType(const ParamDef& def, uint32_t element)
{
    // Relies on the slider qualifiers being numbered from LU_QUALIFIER_SLIDER_SET upwards. A float
    // parameter thus has float bounds but integer slider positions.
    if (def.elements == Elements::Qualified && element >= LU_QUALIFIER_SLIDER_SET)
        return LU_TYPE_INT;
    return def.type;
}

// Both types keep their value in the integer field, so they share the conversion and reading
// paths.
bool IsNumberType(int32_t type)
{
    return type == LU_TYPE_INT || type == LU_TYPE_ENUM;
}

// Parses a whole decimal integer; *overflow when it is one but does not fit 32 bits.
bool ParseInteger(const std::string& text, int64_t& value, bool& overflow)
{
    // On overflow the result is true but `value` is untouched, so callers test `overflow` before
    // using it. "12" gives 12, "12x" is no integer, and "3000000000" is one that overflows.
    overflow = false;
    if (text.empty())
        return false;
    // strtoll sets errno on a range error but does not clear it on success, so an old ERANGE would
    // look like an overflow.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || end == text.c_str())
        return false;
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
        overflow = true;
        return true;
    }
    value = v;
    return true;
}

// The counterpart of ParseInteger for reals. "1e999" is an overflow, while a number too small to
// hold is accepted as what strtod returns. "nan" is refused here; a written "inf" passes and is
// refused by CheckFloat.
bool ParseReal(const std::string& text, double& value, bool& overflow)
{
    overflow = false;
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || end == text.c_str())
        return false;
    overflow = errno == ERANGE && std::isinf(value);
    return !std::isnan(value);
}

// What the driver keeps of a write a test declared rounded: the nearest multiple of the
// step, held within the range.
ParamValue Rounded(const ParamDef& def, int32_t type, ParamValue value)
{
    // A step of zero or less means that the parameter is not rounded.
    if (def.rounding <= 0.0)
        return value;
    if (type == LU_TYPE_INT) {
        // With step 8, 21 becomes 24, as 21 / 8 = 2.625 rounds to 3. With a maximum of 20 the
        // clamp then gives 20, so the kept value need not be a multiple of the step.
        const double kept = std::round(value.i / def.rounding) * def.rounding;
        value.i = static_cast<int32_t>(
            std::clamp(kept, static_cast<double>(def.minimum), static_cast<double>(def.maximum)));
    } else if (type == LU_TYPE_FLOAT) {
        value.f = std::clamp(
            std::round(value.f / def.rounding) * def.rounding, def.floatMinimum, def.floatMaximum);
    }
    return value;
}

} // namespace

// Board, channel and surface values live with their object, and a target with none of these means
// the configuration. The cast is needed because this const method hands out a store that writers
// change.
ValueStore* Driver::StoreOf(const Target& target) const
{
    if (target.board != nullptr)
        return &target.board->values;
    if (target.channel != nullptr)
        return &target.channel->values;
    if (target.surface != nullptr)
        return &target.surface->values;
    return const_cast<ValueStore*>(&configurationValues_);
}

// A stored value wins; otherwise one is made from the catalogue row. Nothing is stored by reading,
// so an unwritten parameter keeps following its row's default.
Driver::Value Driver::StoredOrDefault(const Target& target, const ParamDef& def, uint32_t element) const
{
    const ValueStore* store = StoreOf(target);
    if (def.elements == Elements::Qualified) {
        // The slider's set and get positions are one value; the in-effect value is the value.
        if (element == LU_QUALIFIER_SLIDER_GET)
            element = LU_QUALIFIER_SLIDER_SET;
        if (element == LU_QUALIFIER_IN_EFFECT)
            element = 0;
    }
    // Keys are the row's id plus the element, the same form Write, WriteLineConfig and
    // BoardSetsValue use.
    if (auto found = store->find(def.id + element); found != store->end())
        return found->second;
    // All three fields are filled, and the caller takes the one that fits the element's type.
    Value value;
    value.i = def.defaultValue;
    value.f = def.floatDefault;
    value.s = def.textDefault;
    if (def.elements == Elements::Qualified) {
        const bool real = def.type == LU_TYPE_FLOAT;
        // The bounds here are the catalogue row's own; ParamInfoFor's adjustments for the target
        // do not reach them.
        switch (element) {
        case LU_QUALIFIER_DEFAULT:
            break;
        case LU_QUALIFIER_MINIMUM:
            value.i = def.minimum;
            value.f = def.floatMinimum;
            break;
        case LU_QUALIFIER_MAXIMUM:
            value.i = def.maximum;
            value.f = def.floatMaximum;
            break;
        case LU_QUALIFIER_SLIDER_MINIMUM:
            value.i = 0;
            break;
        case LU_QUALIFIER_SLIDER_MAXIMUM:
            value.i = 100;
            break;
        case LU_QUALIFIER_SLIDER_SET:
        case LU_QUALIFIER_SLIDER_DEFAULT: {
            // The slider runs 0 .. 100 over the value's range; it starts at the default.
            const double low = real ? def.floatMinimum : def.minimum;
            const double high = real ? def.floatMaximum : def.maximum;
            const double at = real ? def.floatDefault : def.defaultValue;
            // For a range of 0 to 200 and a default of 50 this gives 100 * 50 / 200 = 25. A range
            // without width gives 0 instead of dividing by zero.
            value.i = high > low ? static_cast<int32_t>(std::lround(100.0 * (at - low) / (high - low))) : 0;
            break;
        }
        default:
            break;
        }
    }
    return value;
}

// Finds the row and element for an id and checks that this object offers it. After a refusal `def`
// tells the cases apart: null means no such parameter here, set means it exists but is unavailable
// now.
LUSTATUS Driver::Lookup(Target& target, uint32_t id, const ParamDef*& def, uint32_t& element)
{
    if (target.board != nullptr && target.board->ioLines.set) {
        // A test's line table decides how many lines the board has.
        if (const LineSide side = SideOfLineParam(id & ~kElementMask); side != LineSide::None)
            return LookupLine(target, id, side, def, element);
    }
    LUSTATUS refusal = LU_ERR_NOT_FOUND;
    def = FindParam(target.kind, id, &element, &refusal);
    if (def == nullptr)
        return Refuse(refusal, FormatBounded("object 0x%08X has no parameter 0x%X", target.handle, id));
    // The element's name is taken before `def` is cleared, as the message still needs it. Clearing
    // makes GetInfo refuse as well.
    if (target.boardKind != nullptr && (def->boards & target.boardKind->bit) == 0) {
        const std::string name = def->ElementName(element);
        def = nullptr;
        return Refuse(LU_ERR_NOT_FOUND,
            FormatBounded("a %s board has no parameter %s", target.boardKind->family, name.c_str()));
    }
    // `def` is left set here on purpose of GetInfo's test: the parameter can still be described
    // while reads and writes are refused.
    if (target.channel != nullptr && def->bayerOnly
        && !IsBayerCode(SurfaceCodeOf(target.channel->camera.formatItem)))
        return Refuse(
            LU_ERR_UNAVAILABLE, FormatBounded("%s needs a Bayer colour format", def->ElementName(element)));
    return LU_OK;
}

// Starts from the catalogue row and then overrides what depends on the object. CheckWrite and
// CheckNumber use the same result, so the flags and integer limits a caller is shown are those a
// write meets.
void Driver::ParamInfoFor(
    const Target& target, const ParamDef& def, uint32_t element, ParamInfo* info, bool whole)
{
    FillParamInfo(def, element, info, whole);
    // The row's type is replaced by the element's, since the slider elements of a float parameter
    // are integers.
    info->type = ElementType(def, element);
    const BoardKind* kind = target.boardKind;
    if (def.id == LU_PARAM_CONNECTOR && kind != nullptr) {
        const Board* board = BoardOf(target);
        // With joined connectors the count is 1, so minimum and maximum both become the first
        // connector. The bounds take the first and last items, so the list has to be in ascending
        // order and hold at least one.
        const int32_t count = board != nullptr ? ConnectorCountOf(*board) : kind->connectorCount;
        info->items = kind->connectors;
        info->itemCount = count;
        info->minimum = kind->connectors[0].value;
        info->maximum = kind->connectors[count - 1].value;
        info->defaultValue = kind->connectors[0].value;
        info->hasDefault = 1;
    }
    // Such a board offers a single colour format, so the bounds and the default are all that one
    // item.
    if (def.id == LU_PARAM_COLOR_FORMAT && kind != nullptr && kind->shadingFormats) {
        info->items = kShadingFormatItems;
        info->itemCount = 1;
        info->minimum = info->maximum = info->defaultValue = kShadingFormatItems[0].value;
        info->availabilityMask = &kShadingFormatMask;
        info->hasDefault = 1;
    } else if (def.id == LU_PARAM_COLOR_FORMAT && kind != nullptr) {
        info->availabilityMask = &kind->formatMask;
        info->defaultValue = kind->formatItem;
        info->hasDefault = 1;
    }
    // A table line that is not configurable refuses writes. Without a table line the catalogue's
    // flags stand.
    if (def.id == LU_PARAM_INPUT_CONFIG || def.id == LU_PARAM_OUTPUT_CONFIG) {
        const IoLine* line = TableLine(target, SideOfLineParam(def.id), element);
        if (line != nullptr && !line->configurable)
            info->flags |= LU_FLAG_READ_ONLY;
    }
    // Boards are numbered from 0, so with 3 boards the largest index is 2.
    if (target.channel != nullptr && def.id == LU_PARAM_INDEX)
        info->maximum = static_cast<intptr_t>(boards_.size()) - 1;
    if (target.channel != nullptr && kind != nullptr
        && (def.id == LU_PARAM_WIDTH || def.id == LU_PARAM_HEIGHT)) {
        info->defaultValue = def.id == LU_PARAM_WIDTH ? kind->width : kind->height;
        info->hasDefault = 1;
    }
    if (target.channel != nullptr && def.id == LU_PARAM_EXPOSURE) {
        // The exposure's bounds are the camera's, which it answers as two parameters.
        uint32_t first = 0;
        LUSTATUS refusal = LU_OK;
        const ParamDef* low = FindParam(ObjectKind::Channel, LU_PARAM_EXPOSURE_MIN, &first, &refusal);
        const ParamDef* high = FindParam(ObjectKind::Channel, LU_PARAM_EXPOSURE_MAX, &first, &refusal);
        // Both rows are used without a null test, so the catalogue must keep the two bound
        // parameters for channels.
        info->minimum = StoredOrDefault(target, *low, 0).i;
        info->maximum = StoredOrDefault(target, *high, 0).i;
    }
    // A surface that a channel owns is fixed by that channel; its state, context and client value
    // are exempt from this rule.
    if (target.surface != nullptr && target.surface->owner != 0 && def.id != LU_PARAM_SURFACE_STATE
        && def.id != LU_PARAM_SURFACE_CONTEXT && def.id != LU_PARAM_SURFACE_CLIENT)
        info->flags |= LU_FLAG_READ_ONLY;
    // Of a qualified parameter, the value itself and the slider's set position can be written; the
    // other elements are derived from the row.
    if (def.elements == Elements::Qualified && element != 0 && element != LU_QUALIFIER_SLIDER_SET)
        info->flags |= LU_FLAG_READ_ONLY;
    if (def.elements == Elements::Qualified && element >= LU_QUALIFIER_SLIDER_SET) {
        // Sliders run 0 .. 100 over the value's range.
        info->minimum = 0;
        info->maximum = 100;
        info->defaultValue = StoredOrDefault(target, def, LU_QUALIFIER_SLIDER_DEFAULT).i;
        info->hasDefault = 1;
    }
}

// Tests whether the element may be written at all, before its value is looked at. Read-only comes
// first, so such a parameter answers LU_ERR_READ_ONLY on an active channel too, not LU_ERR_BUSY.
LUSTATUS Driver::CheckWrite(const Target& target, const ParamDef& def, uint32_t element)
{
    ParamInfo info;
    ParamInfoFor(target, def, element, &info);
    const char* name = info.name;
    if (info.flags & LU_FLAG_READ_ONLY)
        return Refuse(LU_ERR_READ_ONLY, FormatBounded("%s cannot be written", name));
    // While a channel is active, its parameters need the LU_FLAG_LIVE flag to be changed.
    if (target.channel != nullptr && target.channel->state == LU_CHANNEL_ACTIVE
        && !(info.flags & LU_FLAG_LIVE))
        return Refuse(LU_ERR_BUSY, FormatBounded("%s cannot change while the channel is active", name));
    return LU_OK;
}

// Takes 64 bits so that a number can be compared with the bounds before ToNumber narrows it to 32.
LUSTATUS Driver::CheckNumber(const Target& target, const ParamDef& def, uint32_t element, int64_t number)
{
    ParamInfo info;
    ParamInfoFor(target, def, element, &info);
    const char* name = info.name;
    // An enum is checked against its items rather than against minimum and maximum, so gaps
    // between item values are refused.
    if (info.type == LU_TYPE_ENUM) {
        const LuParamItem* item = nullptr;
        for (intptr_t i = 0; i < info.itemCount; ++i)
            if (info.items[i].value == number)
                item = &info.items[i];
        if (item == nullptr)
            return Refuse(LU_ERR_OUT_OF_RANGE,
                FormatBounded("%s has no item of value %" PRId64, name, static_cast<int64_t>(number)));
        if (info.availabilityMask != nullptr) {
            // Item value 1 is bit 0 of the mask. Value 0 wraps to a huge number and is caught by
            // the test against 32, which also keeps the shift within the word.
            const uint64_t bit = static_cast<uint64_t>(number - 1);
            if (bit >= 32 || !(info.availabilityMask[0] & (1u << bit)))
                return Refuse(LU_ERR_UNAVAILABLE,
                    FormatBounded("%s \"%s\" is not offered by this board", name, item->name));
        }
    } else if (number < info.minimum || number > info.maximum) {
        return Refuse(LU_ERR_OUT_OF_RANGE,
            FormatBounded("%s value %" PRId64 " outside %ld to %ld", name, static_cast<int64_t>(number),
                static_cast<long>(info.minimum), static_cast<long>(info.maximum)));
    }
    return LU_OK;
}

LUSTATUS Driver::CheckFloat(const ParamDef& def, uint32_t element, double number)
{
    // NaN compares false with both bounds and would pass them, so finiteness is tested as well.
    if (!std::isfinite(number) || number < def.floatMinimum || number > def.floatMaximum)
        return Refuse(LU_ERR_OUT_OF_RANGE,
            FormatBounded("%s value %g outside %g to %g", def.ElementName(element), number, def.floatMinimum,
                def.floatMaximum));
    return LU_OK;
}

// Converts what a write call brings to the element's own type, refusing with the status
// callers expect: wrong type -10, not an item -11, a number too large for it -21.
LUSTATUS Driver::ToNumber(const Target& target, const ParamDef& def, uint32_t element, Call call,
    const Value& in, bool byName, Value& out)
{
    const int32_t type = ElementType(def, element);
    const char* name = def.ElementName(element);
    const auto wrongType = [&] {
        return Refuse(LU_ERR_WRONG_TYPE, FormatBounded("%s does not take this type of value", name));
    };
    // Starts from an empty Value, so just the field of the element's own type is filled.
    out = Value();
    if (IsNumberType(type)) {
        int64_t number = 0;
        switch (call) {
        case Call::Int:
            number = in.i;
            break;
        case Call::Str: {
            // An enum's text must be an item's name, whatever its case; the digits of an item's
            // value are not taken in its place.
            if (type == LU_TYPE_ENUM) {
                ParamInfo info;
                ParamInfoFor(target, def, element, &info);
                const LuParamItem* item = nullptr;
                for (intptr_t i = 0; i < info.itemCount && item == nullptr; ++i)
                    if (strcasecmp(info.items[i].name, in.s.c_str()) == 0)
                        item = &info.items[i];
                if (item == nullptr)
                    return Refuse(
                        LU_ERR_UNKNOWN_ITEM, FormatBounded("%s has no item %s", name, Quoted(in.s).c_str()));
                number = item->value;
                break;
            }
            // Numbers as texts come by name only, as the control writes them.
            bool overflow = false;
            // An integer text given by id is a wrong type, as is one that does not parse, such as
            // "12x".
            if (!byName || !ParseInteger(in.s, number, overflow))
                return wrongType();
            if (overflow)
                return Refuse(LU_ERR_OVERFLOW,
                    FormatBounded("%s: %s does not fit 32 bits", name, Quoted(in.s).c_str()));
            break;
        }
        case Call::Float:
            if (!byName)
                return wrongType();
            // Checked before rounding, since lround has no defined result for a number too large
            // for its type.
            if (!std::isfinite(in.f) || std::fabs(in.f) >= 2147483648.0)
                return Refuse(LU_ERR_OVERFLOW, FormatBounded("%s: %g does not fit 32 bits", name, in.f));
            // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
            number = std::lround(in.f);
            break;
        default:
            return wrongType();
        }
        // The range or item check runs on the 64-bit number, ahead of the cast to 32 bits below.
        if (LUSTATUS status = CheckNumber(target, def, element, number); status != LU_OK)
            return status;
        out.i = static_cast<int32_t>(number);
        return LU_OK;
    }
    switch (type) {
    case LU_TYPE_FLOAT: {
        double number = 0.0;
        // A real parameter takes a float from either kind of call, but an integer or a text just
        // from a call by name.
        if (call == Call::Float) {
            number = in.f;
        } else if (call == Call::Int && byName) {
            number = in.i;
        } else if (call == Call::Str && byName) {
            bool overflow = false;
            if (!ParseReal(in.s, number, overflow))
                return wrongType();
            if (overflow)
                return Refuse(LU_ERR_OVERFLOW, FormatBounded("%s: %s overflows", name, Quoted(in.s).c_str()));
        } else {
            return wrongType();
        }
        if (LUSTATUS status = CheckFloat(def, element, number); status != LU_OK)
            return status;
        out.f = number;
        return LU_OK;
    }
    case LU_TYPE_STRING:
        if (call != Call::Str)
            return wrongType();
        // The limit is on bytes, not characters, and a longer text is refused rather than cut.
        if (in.s.size() > kMaxText)
            return Refuse(
                LU_ERR_TOO_LARGE, FormatBounded("%s value %s is too long", name, Quoted(in.s).c_str()));
        out.s = in.s;
        return LU_OK;
    case LU_TYPE_OBJECT:
        // The handle is taken as it comes; Write passes it on to the accessor or to BindObject.
        if (call != Call::Inst)
            return wrongType();
        out.i = in.i;
        return LU_OK;
    case LU_TYPE_ADDRESS:
        if (call != Call::Ptr)
            return wrongType();
        out.p = in.p;
        return LU_OK;
    default:
        return wrongType();
    }
}

// An accessor with a getter answers in place of the store. One that has a setter alone falls
// through, so its parameter reads back as stored or as the default.
LUSTATUS Driver::Read(Target& target, const ParamDef& def, uint32_t element, Value& value)
{
    if (const Accessor* accessor = FindAccessor(target.kind, def.id);
        accessor != nullptr && accessor->get != nullptr)
        return accessor->get(*this, target, def, element, value);
    value = StoredOrDefault(target, def, element);
    return LU_OK;
}

// Expects a value already checked and converted, as SetParam does. A setter takes over the whole
// write, including any storing.
LUSTATUS Driver::Write(Target& target, const ParamDef& def, uint32_t element, const Value& value)
{
    if (const Accessor* accessor = FindAccessor(target.kind, def.id);
        accessor != nullptr && accessor->set != nullptr)
        return accessor->set(*this, target, def, element, value);
    if (def.type == LU_TYPE_OBJECT) {
        // The slot starts as the handle bound now, so BindObject gets both the old and the new
        // one. What it leaves in the slot is stored, and a refusal leaves the store unchanged.
        Value bound = StoredOrDefault(target, def, element);
        LUHANDLE slot = static_cast<LUHANDLE>(bound.i);
        if (LUSTATUS status = BindObject(target, slot, def, static_cast<LUHANDLE>(value.i)); status != LU_OK)
            return status;
        bound.i = static_cast<int32_t>(slot);
        (*StoreOf(target))[def.id + element] = bound;
        return LU_OK;
    }
    (*StoreOf(target))[def.id + element] = value;
    return LU_OK;
}

// Reads through Read first, so accessors apply to texts as well. `text` is changed on success
// alone.
LUSTATUS Driver::ReadAsText(Target& target, const ParamDef& def, uint32_t element, std::string& text)
{
    Value value;
    if (LUSTATUS status = Read(target, def, element, value); status != LU_OK)
        return status;
    // A line's own function text goes before the item name of its code. Reading the same parameter
    // as a number still gives the code.
    if (def.id == LU_PARAM_INPUT_FUNCTION || def.id == LU_PARAM_OUTPUT_FUNCTION) {
        const IoLine* line = TableLine(target, SideOfLineParam(def.id), element);
        if (line != nullptr && line->hasFunctionText) {
            text = line->functionText;
            return LU_OK;
        }
    }
    char buffer[64];
    switch (ElementType(def, element)) {
    case LU_TYPE_ENUM: {
        ParamInfo info;
        ParamInfoFor(target, def, element, &info);
        for (intptr_t i = 0; i < info.itemCount; ++i) {
            if (info.items[i].value == value.i) {
                text = info.items[i].name;
                return LU_OK;
            }
        }
        // A value without an item, such as a code a line table brought along, is given as its
        // digits.
        text = std::to_string(value.i);
        return LU_OK;
    }
    case LU_TYPE_INT:
        text = std::to_string(value.i);
        return LU_OK;
    case LU_TYPE_OBJECT:
        // Handles are kept in the signed integer field; the cast back makes the text show the
        // handle itself.
        text = std::to_string(static_cast<LUHANDLE>(value.i));
        return LU_OK;
    case LU_TYPE_FLOAT:
        // Fifteen digits keep decimal fractions short: 0.1 prints as 0.1, where seventeen digits
        // would show its binary error.
        std::snprintf(buffer, sizeof buffer, "%.15g", value.f);
        break;
    case LU_TYPE_ADDRESS:
        std::snprintf(buffer, sizeof buffer, "%p", value.p);
        break;
    default:
        text = value.s;
        return LU_OK;
    }
    text = buffer;
    return LU_OK;
}

// One write from start to end: resolve, look up, check that writing is allowed, convert, round,
// store. The first refusal ends it with the value unchanged.
LUSTATUS Driver::SetParam(LUHANDLE handle, uint32_t id, Call call, const Value& value, bool byName)
{
    std::unique_lock<std::mutex> lock(mutex_);
    WaitUntilClosed(lock);
    // The steps sit in a lambda so that each early return still reaches LogWrite, which records
    // refused writes too.
    const LUSTATUS status = [&]() -> LUSTATUS {
        Target target;
        if (LUSTATUS s = Resolve(handle, target); s != LU_OK)
            return s;
        const ParamDef* def = nullptr;
        uint32_t element = 0;
        if (LUSTATUS s = Lookup(target, id, def, element); s != LU_OK)
            return s;
        // Comes before the conversion, so a read-only parameter answers LU_ERR_READ_ONLY even when
        // the value has the wrong type.
        if (LUSTATUS s = CheckWrite(target, *def, element); s != LU_OK)
            return s;
        Value converted;
        if (LUSTATUS s = ToNumber(target, *def, element, call, value, byName, converted); s != LU_OK)
            return s;
        // Rounding follows the range check: with a maximum of 20, a write of 21 is refused and not
        // pulled down to 20.
        return Write(target, *def, element, Rounded(*def, ElementType(*def, element), converted));
    }();
    // Records the value as the caller passed it, before conversion and rounding.
    LogWrite(handle, id, call, value, status);
    return status;
}

// Reads a value as the type the call asks for. On a refusal `value` is left as it was.
LUSTATUS Driver::GetParam(LUHANDLE handle, uint32_t id, Call call, Value& value, bool byName)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Target target;
    if (LUSTATUS status = Resolve(handle, target); status != LU_OK)
        return status;
    const ParamDef* def = nullptr;
    uint32_t element = 0;
    if (LUSTATUS status = Lookup(target, id, def, element); status != LU_OK)
        return status;
    // While the driver is closed only the configuration resolves, and of its parameters these
    // three alone answer. The error text is compared by row id, so its elements are covered too.
    if (openCount_ == 0 && id != LU_PARAM_PARAMINFO_SIZE && id != LU_PARAM_LAST_ERROR
        && def->id != LU_PARAM_ERROR_TEXT)
        return LU_ERR_NOT_OPEN;
    const int32_t type = ElementType(*def, element);
    const char* name = def->ElementName(element);
    bool fits = false;
    // Reading by name is more lenient: any type can be had as text and a number as a float. A
    // float is not given as an integer in either case.
    switch (call) {
    case Call::Int:
        fits = IsNumberType(type);
        break;
    case Call::Str:
        fits = byName || type == LU_TYPE_STRING || type == LU_TYPE_ENUM;
        break;
    case Call::Float:
        fits = type == LU_TYPE_FLOAT || (byName && IsNumberType(type));
        break;
    case Call::Inst:
        fits = type == LU_TYPE_OBJECT;
        break;
    case Call::Ptr:
        fits = type == LU_TYPE_ADDRESS;
        break;
    }
    if (!fits)
        return Refuse(LU_ERR_WRONG_TYPE, FormatBounded("%s cannot be read with this type", name));
    // Texts leave here because ReadAsText does its own Read and knows about item names and line
    // texts.
    if (call == Call::Str)
        return ReadAsText(target, *def, element, value.s);
    Value read;
    if (LUSTATUS status = Read(target, *def, element, read); status != LU_OK)
        return status;
    // Only a number type read by name gets here, and its value is in the integer field.
    if (call == Call::Float && type != LU_TYPE_FLOAT)
        read.f = read.i;
    value = read;
    return LU_OK;
}

LUSTATUS Driver::GetInfo(LUHANDLE handle, uint32_t id, ParamInfo* info)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Target target;
    if (LUSTATUS status = Resolve(handle, target); status != LU_OK)
        return status;
    const ParamDef* def = nullptr;
    uint32_t element = 0;
    // A refusal with `def` set, as for a Bayer-only parameter on another colour format, still gets
    // its description.
    if (LUSTATUS status = Lookup(target, id, def, element); status != LU_OK && def == nullptr)
        return status;
    ParamInfoFor(target, *def, element, info, true);
    return LU_OK;
}

// Gathers the descriptions under the lock, then hands them out after releasing it, so the
// callbacks see the parameters as they were at one moment.
LUSTATUS Driver::Enumerate(LUHANDLE handle, LuEnumerateCallback callback, void* context)
{
    std::vector<ParamInfo> infos;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        Target target;
        if (LUSTATUS status = Resolve(handle, target); status != LU_OK)
            return status;
        if (openCount_ == 0)
            return LU_ERR_NOT_OPEN;
        for (const ParamDef& def : Catalogue()) {
            // Filters by object kind and board alone, so Bayer-only parameters are listed whatever
            // the colour format.
            if (def.kind != target.kind
                || (target.boardKind != nullptr && !(def.boards & target.boardKind->bit)))
                continue;
            if (def.elements == Elements::Block) {
                // Listed once: the caller reads its elements one by one.
                infos.emplace_back();
                ParamInfoFor(target, def, def.first, &infos.back(), true);
                // The call above describes the block's first element; name and type are then
                // replaced by those of the block as a whole.
                infos.back().name = def.name;
                infos.back().type = def.mask != nullptr ? LU_TYPE_INDEXED_MASKED : LU_TYPE_INDEXED;
                continue;
            }
            for (uint32_t e : def.ElementList()) {
                infos.emplace_back();
                ParamInfoFor(target, def, e, &infos.back(), true);
            }
        }
        // Parameters a test declared come last.
        ForEachDeclared(target.kind, [&](const ParamDef& def) {
            infos.emplace_back();
            ParamInfoFor(target, def, 0, &infos.back(), true);
        });
    }
    // The callback may call the library again: no lock is held while it runs.
    int32_t index = 0;
    // Indexes run from 0 without gaps over the filtered list, so they are not positions in the
    // catalogue.
    for (const ParamInfo& info : infos)
        callback(index++, &info, context);
    return LU_OK;
}

// Applies the same board test as Lookup but not the Bayer one, so a name is found even while its
// parameter is unavailable.
LUSTATUS Driver::FindName(LUHANDLE handle, const char* name, uint32_t* id)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Target target;
    if (LUSTATUS status = Resolve(handle, target); status != LU_OK)
        return status;
    const ParamDef* def = FindParamByName(target.kind, name, id);
    if (def == nullptr || (target.boardKind != nullptr && !(def->boards & target.boardKind->bit)))
        return Refuse(LU_ERR_NOT_FOUND,
            FormatBounded("object 0x%08X has no parameter %s", handle, Quoted(name).c_str()));
    return LU_OK;
}

// The text follows the type of the call, not that of the parameter, because the write may have
// failed before a parameter was found.
void Driver::LogWrite(LUHANDLE handle, uint32_t id, Call call, const Value& value, LUSTATUS status)
{
    WriteRecord record;
    record.handle = handle;
    record.id = id;
    record.status = status;
    switch (call) {
    case Call::Int:
    case Call::Inst:
        record.text = std::to_string(value.i);
        break;
    case Call::Float: {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.15g", value.f);
        record.text = buffer;
        break;
    }
    case Call::Str:
        record.text = value.s;
        break;
    case Call::Ptr: {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%p", value.p);
        record.text = buffer;
        break;
    }
    }
    RecordWrite(std::move(record));
}

// Lets a test change a value as if the hardware had. CheckWrite is skipped, so read-only
// parameters and active channels are accepted; type and range are still checked, but the value is
// neither rounded nor logged.
LUSTATUS Driver::BoardSetsValue(LUHANDLE handle, uint32_t id, const char* text)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Target target;
    if (LUSTATUS status = Resolve(handle, target); status != LU_OK)
        return status;
    const ParamDef* def = nullptr;
    uint32_t element = 0;
    if (LUSTATUS status = Lookup(target, id, def, element); status != LU_OK)
        return status;
    // An accessor of either sort is refused, since a value put in the store need not be what
    // reading then returns.
    if (const Accessor* accessor = FindAccessor(target.kind, def->id); accessor != nullptr)
        return Refuse(
            LU_ERR_NOT_SUPPORTED, FormatBounded("%s is the frame engine's", def->ElementName(element)));
    Value in;
    in.s = text;
    Value converted;
    const int32_t type = ElementType(*def, element);
    // ToNumber takes an object from Call::Inst alone, so the decimal handle is parsed here. It
    // goes straight into the store without BindObject.
    if (type == LU_TYPE_OBJECT) {
        bool overflow = false;
        int64_t number = 0;
        if (!ParseInteger(in.s, number, overflow) || overflow)
            return Refuse(LU_ERR_WRONG_TYPE, "an object value is a handle");
        converted.i = static_cast<int32_t>(number);
    } else if (LUSTATUS status = ToNumber(target, *def, element, Call::Str, in, true, converted);
               status != LU_OK) {
        return status;
    }
    (*StoreOf(target))[def->id + element] = converted;
    return LU_OK;
}

} // namespace lumagrab
