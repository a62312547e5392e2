// A length with its unit: the width or height of one pixel.
#pragma once

#include "imagelib/ZUnit.h"

class ZSerializer;

// A number with a unit of length: the width or height of one pixel.
class ZDimensionalValue {
public:
    // 1.0 "None".
    ZDimensionalValue();
    ZDimensionalValue(const ZDimensionalValue& other) = default;
    ZDimensionalValue& operator=(const ZDimensionalValue& other);
    virtual ~ZDimensionalValue() = default;

    // Transfers value, predefined-unit flag (written 0), magnitude and 16 name bytes.
    // Version -1 stands for 3. Reading a version-3 record whose flag is set reports
    // Z_ERROR_INTERNAL traced as "ZDimensionalValue::Serialize" and leaves the stream after the
    // flag and the unit unchanged. Short transfers throw (ZSerializer).
    virtual void Serialize(ZSerializer& serializer, int32_t version);

    // value := `value`; the unit becomes a copy of `unit` when one is given.
    void SetUnit(float value, const ZUnit* unit);
    float GetValue() const { return m_f32Value; }
    ZUnit& GetUnit() { return m_Unit; }
    const ZUnit& GetUnit() const { return m_Unit; }

private:
    float m_f32Value;
    ZUnit m_Unit;
};
