// The record of one driver parameter of one object, and its presentation aids.
#pragma once

#include "model/LumagrabObjectRef.h"
#include "model/ParameterValue.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Parameter;

// How a two-state control maps onto the parameter's values.
class CheckBoxMapping {
public:
    void Update(Parameter* owner);
    // The owner's ReadInt equals checkedValue.
    bool IsChecked() const;
    void SetChecked(bool checked) const;

    std::string label;
    int32_t checkedValue = 1;
    int32_t uncheckedValue = 0;
    Parameter* owner = nullptr;
    bool applicable = false;
};

// Slider bounds and step of the floating-point parameters the parameter table gives a step.
class FloatRangeHint {
public:
    void Update(Parameter* owner);

    double maximum = 1.0;
    double minimum = -1.0;
    double step = static_cast<double>(0.1f);
    Parameter* owner = nullptr;
    bool applicable = false;
};

// The one text the studio writes for each of its parameters (LU_PARAM_COLOR_CORRECTION: "NONE");
// filled at the first Parameter::ResetValue. GUI thread.
class SpecialValueMap {
public:
    static const std::map<uint32_t, std::string>& Get();
    static void Fill();
};

// A self-contained record of one parameter: its information block, identifier, the
// reference it works through (not owned; it must outlive the record), the last value
// read and whether it is usable. Records are plain values. GUI thread only.
//
// The value fields are read by the panels directly after Refresh.
class Parameter {
public:
    Parameter(LumagrabObjectRef* ref, uint32_t id, bool filterItems, const std::string& displayName);
    // From a block the driver handed out; no driver call.
    Parameter(
        LumagrabObjectRef* ref, const ParamInfo& block, bool filterItems, const std::string& displayName);
    Parameter(const Parameter& other);
    Parameter& operator=(const Parameter& other);

    void ResetValue();
    // False when the information cannot be read (any Corvane::Exception).
    bool LoadInfo();
    // Re-reads information and value; false (nothing else changed) when the
    // information cannot be read.
    bool Refresh();

    // Driver reads: 0, 0.0 or "" on a driver refusal (−7 marks the parameter
    // unavailable); an empty reference throws.
    int32_t ReadInt();
    double ReadFloat();
    std::string ReadString();
    // With allIndices, every element from id to the last the parameter table lists (id
    // alone when the table does not know it); any refusal reaches the caller.
    void WriteInt(int32_t value);
    void WriteFloat(double value);
    // After the colour-format and special-value checks; a check that fails throws
    // the studio exception and nothing reaches the driver.
    void WriteString(const std::string& text);
    void CheckColorFormatSupport(const std::string& text);
    void CheckSpecialValue(const std::string& text);

    int32_t GetMin();
    int32_t GetMax();
    int32_t GetStep();
    bool IsReadOnly() const;
    bool NeedsWideControl();
    bool IsLargeRange();
    int32_t CountElements();
    // The elements from `id` to its parameter's last, as the parameter table lists
    // them; 0 for an id the table does not list as an element of an indexed parameter.
    static uint32_t ListedElementsFrom(uint32_t id);
    bool IsUniform();
    // 0 not available, 1 one value, 2 listed element by element.
    int32_t GetAvailability() const;
    std::string GetName() const;
    std::string GetValueText();
    bool IsEditable();
    // The cached value lies in the range (integers, floats) or the enumeration; false for
    // other types.
    bool IsValueValid() const;
    bool IsTextShort();
    // Writes the integer default, or throws "No default value for parameter "…"".
    void ResetToDefault();
    bool IsCheckBoxChecked() const { return checkBox.IsChecked(); }
    void SetCheckBox(bool checked) const { checkBox.SetChecked(checked); }

    // Applies a value snapshot to the object of ref (writes by the record's type).
    static void ApplyValue(LumagrabObjectRef* ref, const ParameterValue& value);
    // Whether a write of id `written` can change the value shown for id `shown`: the same
    // parameter, or one the parameter table lists as changed by it; true for an id the
    // table does not know.
    static bool WriteCanChange(uint32_t written, uint32_t shown);

    // Readers of the block, each field by name, null pointers read as empty.
    int32_t GetType() const { return static_cast<int32_t>(info.type); }
    int32_t GetLevel() const { return static_cast<int32_t>(info.flags & 0xF); }
    int32_t GetCategory() const { return static_cast<int32_t>(info.category); }
    std::string GetDriverName() const { return info.name != nullptr ? info.name : ""; }
    // The block's enumeration items; none when the item table is absent.
    int32_t GetItemCount() const;
    const LuParamItem& GetItem(int32_t index) const { return info.items[index]; }
    bool IsItemAllowed(int32_t value) const;
    void BuildEnumNames();

    ParamInfo info;
    uint32_t id = 0;
    LumagrabObjectRef* ref = nullptr;
    bool unavailable = false;
    bool valid = true;
    bool liveChange = false;
    bool filterItems = false;
    int32_t intValue = 0;
    int32_t itemIndex = -1;
    double floatValue = 0.0;
    std::string textValue;
    std::vector<std::string> itemNames;
    std::string displayName;
    CheckBoxMapping checkBox;
    FloatRangeHint floatRange;
    bool allIndices = false;

private:
    LumagrabObjectRef& Ref() const;
    void AdoptAids(const Parameter& other);
    bool ReadElementInt(uint32_t element, int32_t& value) const;
    bool ReadElementFloat(uint32_t element, double& value) const;
    template <typename Write> void WriteElements(Write write);
};
