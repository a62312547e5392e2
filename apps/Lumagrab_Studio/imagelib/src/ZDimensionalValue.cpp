// Lengths with a unit: copying, comparing and serializing.
#include "imagelib/ZDimensionalValue.h"

#include <cstring>

#include "imagelib/ZErrors.h"
#include "imagelib/ZSerializer.h"

// Keeps a float length with its own copy of a unit, so the unit passed in need not outlive the
// call. Serialize moves both through a ZSerializer: it writes one layout and reads older ones
// according to the version.
ZDimensionalValue::ZDimensionalValue()
    : m_f32Value(1.0f)
    , m_Unit(ZPredefinedUnit(ZUnitId::None))
{
}

ZDimensionalValue& ZDimensionalValue::operator=(const ZDimensionalValue& other)
{
    if (&other != this) {
        m_f32Value = other.m_f32Value;
        m_Unit = other.m_Unit;
    }
    return *this;
}

void ZDimensionalValue::SetUnit(float value, const ZUnit* unit)
{
    m_f32Value = value;
    // A null unit changes the number only and keeps the present unit.
    if (unit != nullptr)
        m_Unit = *unit;
}

void ZDimensionalValue::Serialize(ZSerializer& serializer, int32_t version)
{
    if (version == -1)
        version = 3;
    if (serializer.IsWriting()) {
        // Written as 0 because the magnitude and name follow in full; the version 3 reader rejects
        // anything else.
        int32_t predefined = 0;
        serializer.Transfer(&m_f32Value, sizeof m_f32Value, "m_f32Value");
        serializer.Transfer(&predefined, sizeof predefined, "bPredefinedUnit");
        serializer.Transfer(&m_Unit.f32Magnitude, sizeof m_Unit.f32Magnitude, "f32Magnitude");
        serializer.Transfer(m_Unit.pszName, sizeof m_Unit.pszName, "m_Unit.GetName( )");
        return;
    }

    serializer.Transfer(&m_f32Value, sizeof m_f32Value, "m_f32Value");
    int32_t predefined = 0;
    // Version 1 streams have no flag, so reading one there would shift every later field.
    if (version > 1)
        serializer.Transfer(&predefined, sizeof predefined, "bPredefinedUnit");
    if (version > 2 && predefined != 0) {
        ZReport(Z_ERROR_INTERNAL, "ZDimensionalValue::Serialize");
        return;
    }
    float magnitude = 0.0f;
    char name[sizeof m_Unit.pszName];
    serializer.Transfer(&magnitude, sizeof magnitude, "f32Magnitude");
    serializer.Transfer(name, sizeof name, "pszName");
    m_Unit.f32Magnitude = magnitude;
    std::memcpy(m_Unit.pszName, name, sizeof name - 1);
    // The terminator is set here, since the stored bytes may lack one.
    m_Unit.pszName[sizeof m_Unit.pszName - 1] = '\0';
}
