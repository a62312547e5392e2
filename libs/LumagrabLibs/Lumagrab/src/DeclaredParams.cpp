// Parameters a test declares: checked like the catalogue's rows, kept for the life of the
// library (handed-out names and items stay valid), withdrawn by LuTestReset.
#include "DeclaredParams.h"

#include <strings.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "BoardKinds.h"
#include "Status.h"

namespace lumagrab {
namespace {

// Turns a test's declaration into ParamDef rows that can be answered like the catalogue's own.
// DeclareParam first runs CheckDeclaration on the declaration alone, then looks for clashes in
// each object kind named, and only then appends one entry per kind to a process-wide registry. The
// two Find functions and ForEachDeclared read that registry under its mutex and skip inactive
// entries. The pointers they return outlive the lock because entries are neither moved nor erased.
constexpr size_t kMaxDeclaredName = 63;
constexpr int32_t kMaxDeclaredItems = 64;
constexpr uint32_t kAllowedFlags = LU_FLAG_LEVEL_MASK | LU_FLAG_SUMMARY | LU_FLAG_LIVE | LU_FLAG_READ_ONLY;
// Low 14 bits of an id, which must be clear in a declaration: 0x4000 passes, while 0x4001 leaves 1
// and is refused.
constexpr uint32_t kElementBits = (1u << 14) - 1;

// def holds raw pointers into the other members (name, textDefault, items, allowedItems), and
// items points into itemNames. An entry must therefore be filled in its final place and never
// copied or moved afterwards.
struct Declared {
    ParamDef def;
    std::string name;
    std::string textDefault;
    std::vector<std::string> itemNames;
    std::vector<LuParamItem> items;
    uint32_t allowedItems = 0; // the availability mask handed out, one word
    bool active = true;
};

// Lock order is declaring first, then mutex. Lookups take mutex alone, so they never wait for a
// declaration's checks, only for its additions.
struct Registry {
    std::mutex declaring; // one declaration at a time: its checks and additions as one
    std::mutex mutex;
    std::deque<Declared> declared; // never shrinks: what callers were handed stays
};

// The Driver constructor reaches this through FindDeclared, so the registry is complete before the
// driver is and is destroyed after it.
Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

// A declaration gets one entry per row whose bit it sets. A bit let through by LU_TEST_ALL_KINDS
// but without a row here would add nothing and still return LU_OK.
const struct {
    uint32_t bit;
    ObjectKind kind;
} kKinds[] = {
    { LU_TEST_CONFIGURATION, ObjectKind::Configuration },
    { LU_TEST_BOARDS, ObjectKind::Board },
    { LU_TEST_CHANNELS, ObjectKind::Channel },
    { LU_TEST_SURFACES, ObjectKind::Surface },
};

// The name must not be null, which callers test first. A colon is refused because "Name:k" is how
// an element is named.
bool GoodName(const char* name)
{
    const std::string text = name;
    return !text.empty() && text.size() <= kMaxDeclaredName && IsPrintableText(text)
        && text.find(':') == std::string::npos;
}

// The declaration's own checks, before any object kind is looked at.
LUSTATUS CheckDeclaration(const LuTestParamDecl& d, std::string& why)
{
    if (d.name == nullptr)
        return why = "a declared parameter needs a name", LU_ERR_NULL_POINTER;
    if (d.id == 0 || (d.id & kElementBits) != 0)
        return why = FormatBounded("0x%X is no parameter's first id", d.id), LU_ERR_OUT_OF_RANGE;
    if (!GoodName(d.name))
        return why = FormatBounded("%s is no parameter name", Quoted(d.name).c_str()), LU_ERR_OUT_OF_RANGE;
    if (d.kinds == 0 || (d.kinds & ~LU_TEST_ALL_KINDS) != 0)
        return why = FormatBounded("object kinds 0x%X", d.kinds), LU_ERR_OUT_OF_RANGE;
    if ((d.flags & ~kAllowedFlags) != 0)
        return why = FormatBounded("flags 0x%X", d.flags), LU_ERR_OUT_OF_RANGE;
    const bool number = d.type == LU_TYPE_INT || d.type == LU_TYPE_FLOAT;
    // Zero means no rounding and suits every type. For an integer a step of 2 passes and 2.5 is
    // refused; an enumeration or text with any step but 0 is refused.
    if (!std::isfinite(d.rounding) || d.rounding < 0.0 || (d.rounding != 0.0 && !number)
        || (d.type == LU_TYPE_INT && (d.rounding != std::floor(d.rounding) || d.rounding > INT32_MAX)))
        return why = "a rounding is a finite step of a number (a whole one for integers)",
               LU_ERR_OUT_OF_RANGE;
    if (d.allowedItems != 0 && d.type != LU_TYPE_ENUM)
        return why = "only an enumeration has allowed items", LU_ERR_OUT_OF_RANGE;
    switch (d.type) {
    case LU_TYPE_INT:
        if (d.minimum > d.maximum || d.defaultValue < d.minimum || d.defaultValue > d.maximum)
            return why = "an integer's default lies within its range", LU_ERR_OUT_OF_RANGE;
        return LU_OK;
    case LU_TYPE_FLOAT:
        // Finiteness has to be tested explicitly: a NaN makes every comparison below false and
        // would pass as in range.
        if (!std::isfinite(d.floatMinimum) || !std::isfinite(d.floatMaximum) || !std::isfinite(d.floatDefault)
            || d.floatMinimum > d.floatMaximum || d.floatDefault < d.floatMinimum
            || d.floatDefault > d.floatMaximum)
            return why = "a float's default lies within its finite range", LU_ERR_OUT_OF_RANGE;
        return LU_OK;
    case LU_TYPE_STRING:
        // A null default is accepted and becomes the empty text when the entry is filled.
        if (d.textDefault != nullptr && !IsPrintableText(d.textDefault))
            return why = "a text's default is printable", LU_ERR_OUT_OF_RANGE;
        return LU_OK;
    case LU_TYPE_ENUM: {
        if (d.items == nullptr)
            return why = "an enumeration needs items", LU_ERR_NULL_POINTER;
        if (d.itemCount < 1 || d.itemCount > kMaxDeclaredItems)
            return why = FormatBounded("an enumeration has 1 to %d items", kMaxDeclaredItems),
                   LU_ERR_OUT_OF_RANGE;
        std::set<std::string> names;
        std::set<intptr_t> values;
        bool hasDefault = false;
        for (int32_t i = 0; i < d.itemCount; ++i) {
            const LuParamItem& item = d.items[i];
            if (item.name == nullptr)
                return why = "an item needs a name", LU_ERR_NULL_POINTER;
            // Names are compared in lower case because FindItem ignores case: "Mono" and "MONO"
            // would be the same item to a caller.
            std::string lower = item.name;
            // The cast to unsigned char is needed because tolower is undefined for negative values
            // other than EOF.
            for (char& c : lower)
                c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            if (!GoodName(item.name) || !names.insert(lower).second || !values.insert(item.value).second)
                return why = FormatBounded("item %s: names and values are unique", Quoted(item.name).c_str()),
                       LU_ERR_OUT_OF_RANGE;
            // The mask is a single 32-bit word, so a value of 33 would fall outside it. Without a
            // mask any distinct values are accepted.
            if (d.allowedItems != 0 && (item.value < 1 || item.value > 32))
                return why = FormatBounded(
                           "item %s: allowed items have values 1 to 32", Quoted(item.name).c_str()),
                       LU_ERR_OUT_OF_RANGE;
            hasDefault = hasDefault || item.value == d.defaultValue;
        }
        if (!hasDefault)
            return why = "an enumeration's default is one of its items", LU_ERR_OUT_OF_RANGE;
        return LU_OK;
    }
    default:
        return why = FormatBounded("type %d cannot be declared", d.type), LU_ERR_WRONG_TYPE;
    }
}

} // namespace

LUSTATUS DeclareParam(const LuTestParamDecl& d, std::string& why)
{
    if (LUSTATUS status = CheckDeclaration(d, why); status != LU_OK)
        return status;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> declaring(registry.declaring);
    // Checked against the catalogue before the registry's lock is taken: the lookups
    // below take it themselves.
    for (const auto& k : kKinds) {
        if (!(d.kinds & k.bit))
            continue;
        uint32_t element = 0, id = 0;
        LUSTATUS refusal = LU_OK;
        // Every kind is checked before any entry is added, so a clash on the channel also keeps
        // the board's entry from being made. Withdrawn entries are not found by FindDeclared, so
        // their ids and names do not block a new declaration there.
        if (FindParam(k.kind, d.id, &element, &refusal) != nullptr
            || FindParamByName(k.kind, d.name, &id) != nullptr)
            return why = FormatBounded("0x%X or %s is answered already", d.id, Quoted(d.name).c_str()),
                   LU_ERR_BUSY;
    }
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const auto& k : kKinds) {
        if (!(d.kinds & k.bit))
            continue;
        // Built in place, since a deque's emplace_back leaves existing elements where they are.
        // The held mutex hides the entry until it is filled, although active is true from the
        // start.
        Declared& entry = registry.declared.emplace_back();
        entry.name = d.name;
        entry.textDefault = d.textDefault != nullptr ? d.textDefault : "";
        for (int32_t i = 0; d.type == LU_TYPE_ENUM && i < d.itemCount; ++i)
            entry.itemNames.emplace_back(d.items[i].name);
        // A separate loop, because itemNames must have stopped growing before c_str is taken:
        // reallocation moves the strings, and short ones keep their characters inside the object.
        for (int32_t i = 0; d.type == LU_TYPE_ENUM && i < d.itemCount; ++i)
            entry.items.push_back({ entry.itemNames[static_cast<size_t>(i)].c_str(), d.items[i].value });
        ParamDef& def = entry.def;
        def.kind = k.kind;
        def.id = d.id;
        def.name = entry.name.c_str();
        def.type = d.type;
        def.flags = d.flags;
        def.category = d.category;
        // The integer range was checked for integers only, so other types get 0 to 0 instead of
        // unchecked numbers.
        def.minimum = d.type == LU_TYPE_INT ? d.minimum : 0;
        def.maximum = d.type == LU_TYPE_INT ? d.maximum : 0;
        def.defaultValue = d.defaultValue;
        def.hasDefault = true;
        def.floatMinimum = d.floatMinimum;
        def.floatMaximum = d.floatMaximum;
        def.floatDefault = d.floatDefault;
        def.textDefault = entry.textDefault.c_str();
        def.items = entry.items.empty() ? nullptr : entry.items.data();
        entry.allowedItems = d.allowedItems;
        // Points at the entry's own copy, so the caller's declaration need not outlive the call;
        // null means no mask was declared.
        def.mask = d.allowedItems != 0 ? &entry.allowedItems : nullptr;
        def.rounding = d.rounding;
        def.itemCount = static_cast<int32_t>(entry.items.size());
        def.names = { entry.name };
    }
    return LU_OK;
}

// Entries are only marked, so each later declaration adds to the registry's memory. DeclareParam
// adds all its kinds under the same mutex, so a withdrawal sees all of them or none.
void WithdrawDeclaredParams()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (Declared& entry : registry.declared)
        entry.active = false;
}

// The id must match exactly: with 0x4000 declared, 0x4003 finds nothing, so element bits have to
// be removed beforehand.
const ParamDef* FindDeclared(ObjectKind kind, uint32_t id)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const Declared& entry : registry.declared)
        if (entry.active && entry.def.kind == kind && entry.def.id == id)
            return &entry.def;
    return nullptr;
}

// The name must not be null, as strcasecmp reads it directly.
const ParamDef* FindDeclaredByName(ObjectKind kind, const char* name)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const Declared& entry : registry.declared)
        if (entry.active && entry.def.kind == kind && strcasecmp(entry.name.c_str(), name) == 0)
            return &entry.def;
    return nullptr;
}

void ForEachDeclared(ObjectKind kind, const std::function<void(const ParamDef&)>& visit)
{
    Registry& registry = TheRegistry();
    // The matches are collected under the lock and visited after its release, so visit may call
    // the lookups here without locking the non-recursive mutex twice. A parameter withdrawn in
    // between is still visited, and one declared in between is not.
    std::vector<const ParamDef*> defs;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (const Declared& entry : registry.declared)
            if (entry.active && entry.def.kind == kind)
                defs.push_back(&entry.def);
    }
    for (const ParamDef* def : defs)
        visit(*def);
}

} // namespace lumagrab
