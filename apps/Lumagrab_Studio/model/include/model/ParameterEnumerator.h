// Lists of parameter records by category, level and summary flag.
#pragma once

#include "model/Parameter.h"

#include <cstdint>
#include <string>
#include <vector>

// One category of parameters, in display order (level, then name without regard to case).
class ParameterList {
public:
    // Inserts a copy at its place in display order: after every record of a lower level,
    // and after records of equal level whose names compare lower; before an equal name.
    void Insert(const Parameter& record);

    std::vector<Parameter> items;
    int32_t categoryId = 0;
    std::string name;
};

// Turns the driver's enumeration of one object into records. Short-lived: construct,
// call one operation, keep the copy it returns. The records point to ref, which must
// outlive them. Driver failures of the enumeration itself propagate. GUI thread only.
class ParameterEnumerator {
public:
    // One list per category of the category parameter, empty ones dropped; with
    // showPrivate, "Unclassified parameters" last.
    std::vector<ParameterList> BuildCategories(LumagrabObjectRef* ref, bool expert, bool showPrivate);
    std::vector<Parameter> EnumerateCategory(LumagrabObjectRef* ref, int32_t categoryId,
        std::vector<uint32_t> excluded, bool expert, bool showPrivate);
    // Every parameter with the summary flag, in the driver's order, levels 1 to 4.
    std::vector<Parameter> EnumerateAll(LumagrabObjectRef* ref);

    // The driver's callback, once per parameter.
    static void OnParameter(int32_t index, const ParamInfo* block, void* context);

    static constexpr uint32_t NoParameter = 0xFFFFC000;

private:
    int32_t Classify(const ParamInfo& block);
    bool IsLevelListed(int32_t level) const;
    // The available elements of an indexed parameter, named "Name:d".
    std::vector<Parameter> Elements(const ParamInfo& block);
    void Add(const ParamInfo& block);
    void Collect(const ParamInfo& block);
    void Place(const Parameter& record);
    ParameterList* FindCategory(int32_t categoryId);

    bool flat = false;
    bool expert = false;
    bool showPrivate = false;
    std::vector<Parameter> list;
    std::vector<ParameterList> categories;
    LumagrabObjectRef* ref = nullptr;
    int32_t wantedCategory = 0;
    std::vector<uint32_t> excluded;
};
