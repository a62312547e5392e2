// Selection, naming and ordering of the parameters the driver enumerates.
#include "model/ParameterEnumerator.h"

#include "shell_services/AppFlags.h"
#include "tools/TextUtilities.h"

#include <algorithm>

namespace {

// Bounds the walk in Elements, so a parameter the table does not list still stops after 16384
// identifiers if the driver refuses none of them.
constexpr uint32_t MaxElements = 0x4000;

// A null name counts as not private. The prefixes match case-sensitively and only at the start, so
// "LUT_Gain" is private while "lut_Gain" and "MyLUT_" are not.
bool IsPrivatePanelName(const char* name)
{
    if (name == nullptr)
        return false;
    const std::string text = name;
    return text.starts_with("LUT_") || text.starts_with("SHC_") || text.starts_with("WBO_");
}

} // namespace

// Keeps items ordered by level, then by name without regard to case, and relies on the items
// already being in that order. With Alpha and Gain at level 1 and Beta at level 2, a level 1 Delta
// passes Alpha, stops at Gain and lands between them.
void ParameterList::Insert(const Parameter& record)
{
    const int32_t level = record.GetLevel();
    const std::string name = record.GetName();
    auto at = items.begin();
    while (at != items.end() && at->GetLevel() < level)
        ++at;
    // Stopping at the first name that is not smaller puts a record with an equal name in front of
    // the one already there.
    while (at != items.end() && at->GetLevel() == level && CompareNoCase(name, at->GetName()) > 0)
        ++at;
    items.insert(at, record);
}

bool ParameterEnumerator::IsLevelListed(int32_t level) const
{
    switch (level) {
    case 1:
    case 2:
        return true;
    case 3:
        return expert;
    case 4:
        return showPrivate;
    default:
        return false;
    }
}

// Decides for both Add and Collect how a block is listed: 0 drops it, 1 lists it as one parameter
// and 2 expands it through Elements. The cheaper reasons for dropping it come first, and the
// availability of the probe record decides the rest.
int32_t ParameterEnumerator::Classify(const ParamInfo& block)
{
    const Parameter probe(ref, block, true, "");
    if (block.type == LU_TYPE_NONE || block.identifier == NoParameter)
        return 0;
    // The topology is judged by its current value, which takes a read from the driver. A failed
    // read hides the parameter just as UNIFORM does.
    if (block.identifier == LU_PARAM_BOARD_TOPOLOGY) {
        Parameter topology(ref, LU_PARAM_BOARD_TOPOLOGY, true, "");
        if (!topology.Refresh() || topology.textValue == "UNIFORM")
            return 0;
    }
    if (std::find(excluded.begin(), excluded.end(), static_cast<uint32_t>(block.identifier))
        != excluded.end())
        return 0;
    if (!IsLevelListed(probe.GetLevel()))
        return 0;
    return probe.GetAvailability();
}

// Element identifiers run on from the block's own, so element d has identifier + d and is shown as
// "Name:d", counted from 0. With a listed count of 4 the walk tries offsets 0 to 3.
std::vector<Parameter> ParameterEnumerator::Elements(const ParamInfo& block)
{
    std::vector<Parameter> elements;
    const std::string name = block.name != nullptr ? block.name : "";
    // The table's count where it lists the parameter; a board with fewer elements, or
    // a parameter the table does not know, ends the walk at the driver's first refusal.
    const uint32_t listed = Parameter::ListedElementsFrom(static_cast<uint32_t>(block.identifier));
    const uint32_t limit = listed > 0 ? std::min(listed, MaxElements) : MaxElements;
    for (uint32_t d = 0; d < limit; ++d) {
        const uint32_t elementId = static_cast<uint32_t>(block.identifier) + d;
        Parameter element(ref, elementId, true, "");
        if (!element.LoadInfo())
            break;
        // These fields are set after LoadInfo, so the kept record carries the element's own name
        // and identifier whatever the load filled in.
        element.displayName = name + ":" + std::to_string(d);
        element.id = elementId;
        element.info.identifier = elementId;
        // An unavailable element is skipped without ending the walk, so the numbers shown can have
        // gaps, such as Name:0 followed by Name:2.
        if (element.GetAvailability() != 0)
            elements.push_back(element);
    }
    return elements;
}

void ParameterEnumerator::Place(const Parameter& record)
{
    // A flat list keeps the order in which the driver reports the parameters.
    if (flat) {
        list.push_back(record);
        return;
    }
    // The same display order as a category's.
    ParameterList ordered;
    // Swapping lends the collected records to a temporary list for the sorted insert and takes
    // them back afterwards, without copying them.
    ordered.items.swap(list);
    ordered.Insert(record);
    list.swap(ordered.items);
}

void ParameterEnumerator::Add(const ParamInfo& block)
{
    switch (Classify(block)) {
    case 1:
        Place(Parameter(ref, block, true, ""));
        break;
    case 2:
        for (const Parameter& element : Elements(block))
            Place(element);
        break;
    default:
        break;
    }
}

// The returned pointer refers into categories and is valid only until that vector changes size.
// BuildCategories therefore adds all its categories before it starts the enumeration.
ParameterList* ParameterEnumerator::FindCategory(int32_t categoryId)
{
    for (ParameterList& category : categories) {
        if (category.categoryId == categoryId)
            return &category;
    }
    return nullptr;
}

void ParameterEnumerator::Collect(const ParamInfo& block)
{
    const int32_t category = static_cast<int32_t>(block.category);
    switch (Classify(block)) {
    case 1: {
        ParameterList* target = FindCategory(category);
        // With showPrivate set, BuildCategories has appended the unclassified list last, so back()
        // is that list. It must stay last for this fallback to work.
        if (target == nullptr && showPrivate && !categories.empty())
            target = &categories.back();
        if (target != nullptr)
            target->Insert(Parameter(ref, block, true, ""));
        break;
    }
    case 2:
        if (ParameterList* target = FindCategory(category)) {
            for (const Parameter& element : Elements(block))
                target->Insert(element);
        }
        break;
    default:
        break;
    }
}

// The driver calls this for each block, with the enumerator passed as context. The members set
// beforehand by the three public enumerations select the route: Add fills list, Collect fills
// categories.
void ParameterEnumerator::OnParameter(int32_t, const ParamInfo* block, void* context)
{
    auto* self = static_cast<ParameterEnumerator*>(context);
    if (block == nullptr || self == nullptr)
        return;
    if (!gShowPrivateParameters && IsPrivatePanelName(block->name))
        return;
    // flat has to be tested before wantedCategory, because EnumerateAll also leaves wantedCategory
    // at 0 and would otherwise end up in Collect.
    if (self->flat) {
        if ((block->flags & LU_FLAG_SUMMARY) != 0)
            self->Add(*block);
    } else if (self->wantedCategory == 0) {
        self->Collect(*block);
    } else if (self->wantedCategory == static_cast<int32_t>(block->category)) {
        self->Add(*block);
    }
}

std::vector<ParameterList> ParameterEnumerator::BuildCategories(
    LumagrabObjectRef* ref_, bool expert_, bool showPrivate_)
{
    ref = ref_;
    expert = expert_;
    showPrivate = showPrivate_;
    flat = false;
    wantedCategory = 0;
    // The enumerator can be reused, and an exclusion list left by an earlier EnumerateCategory
    // would otherwise hide parameters here.
    excluded.clear();
    categories.clear();

    Parameter categoryParameter(ref, LU_PARAM_CATEGORIES, true, "");
    for (int32_t i = 0; i < categoryParameter.GetItemCount(); ++i) {
        const LuParamItem& item = categoryParameter.GetItem(i);
        ParameterList category;
        category.name = item.name != nullptr ? item.name : "";
        UnderscoresToSpaces(category.name);
        category.categoryId = static_cast<int32_t>(item.value);
        categories.push_back(std::move(category));
    }
    if (showPrivate) {
        ParameterList unclassified;
        unclassified.name = "Unclassified parameters";
        unclassified.categoryId = 0;
        categories.push_back(std::move(unclassified));
    }
    LumagrabObjectRef empty;
    (ref != nullptr ? *ref : empty).EnumerateParameters(&ParameterEnumerator::OnParameter, this);
    // Categories can be dropped only now, since which of them stay empty is known once the
    // enumeration has finished.
    std::erase_if(categories, [](const ParameterList& category) { return category.items.empty(); });
    return categories;
}

// The result is in display order and leaves out the identifiers in excluded_. A null ref_
// enumerates on an empty object reference instead.
std::vector<Parameter> ParameterEnumerator::EnumerateCategory(LumagrabObjectRef* ref_, int32_t categoryId,
    std::vector<uint32_t> excluded_, bool expert_, bool showPrivate_)
{
    ref = ref_;
    flat = false;
    expert = expert_;
    showPrivate = showPrivate_;
    wantedCategory = categoryId;
    excluded = std::move(excluded_);
    list.clear();
    // Category 0 selects nothing; the enumeration would only collect into no category.
    if (categoryId == 0)
        return list;
    LumagrabObjectRef empty;
    (ref != nullptr ? *ref : empty).EnumerateParameters(&ParameterEnumerator::OnParameter, this);
    return list;
}

std::vector<Parameter> ParameterEnumerator::EnumerateAll(LumagrabObjectRef* ref_)
{
    ref = ref_;
    flat = true;
    // Both switches are on so that levels 1 to 4 all pass IsLevelListed. The name filter in
    // OnParameter still applies.
    expert = true;
    showPrivate = true;
    wantedCategory = 0;
    excluded.clear();
    list.clear();
    LumagrabObjectRef empty;
    (ref != nullptr ? *ref : empty).EnumerateParameters(&ParameterEnumerator::OnParameter, this);
    return list;
}
