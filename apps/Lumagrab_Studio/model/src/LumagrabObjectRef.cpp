// Forwarding of parameter access to the held driver object.
#include "model/LumagrabObjectRef.h"

#include "tools/ToolsException.h"

#include <utility>

// Holds a pointer to a driver object, owned or borrowed, and forwards parameter reads and writes
// to it. Forwarding goes through Checked(), which throws on an empty reference, and driver errors
// pass on to the caller except in HasParam. Ownership travels with a move, and Release deletes the
// object only when it is owned. A null pointer is not marked as owned.
LumagrabObjectRef::LumagrabObjectRef(Corvane::Lumagrab::LumagrabObject* object, bool owned)
    : m_object(object)
    , m_owned(owned && object != nullptr)
{
}

LumagrabObjectRef::~LumagrabObjectRef()
{
    Release();
}

// Empties the source, so that its destructor finds nothing to delete and the object has one owner.
LumagrabObjectRef::LumagrabObjectRef(LumagrabObjectRef&& other) noexcept
    : m_object(std::exchange(other.m_object, nullptr))
    , m_owned(std::exchange(other.m_owned, false))
    , m_converted(std::exchange(other.m_converted, false))
{
}

LumagrabObjectRef& LumagrabObjectRef::operator=(LumagrabObjectRef&& other) noexcept
{
    // Without this test a self-move would delete the owned object and then lose the pointer to it.
    if (this != &other) {
        Release();
        m_object = std::exchange(other.m_object, nullptr);
        m_owned = std::exchange(other.m_owned, false);
        m_converted = std::exchange(other.m_converted, false);
    }
    return *this;
}

void LumagrabObjectRef::Release()
{
    if (m_owned)
        delete m_object;
    // Clearing both fields makes a second Release harmless, such as an explicit call followed by
    // the destructor.
    m_object = nullptr;
    m_owned = false;
}

void LumagrabObjectRef::Reset(Corvane::Lumagrab::LumagrabObject* object, bool owned)
{
    // Holding the same owned object again must not delete it under the caller.
    if (object != m_object)
        Release();
    m_object = object;
    // The flag is taken anew even for the same object: Reset(object, false) on an owned one gives
    // up ownership without deleting it.
    m_owned = owned && object != nullptr;
    m_converted = false;
}

Corvane::Lumagrab::LumagrabObject& LumagrabObjectRef::Checked() const
{
    if (m_object == nullptr)
        throw Corvane::LumagrabStudio::Tools::Exception("Internal object is NULL.", 0);
    return *m_object;
}

std::string LumagrabObjectRef::GetParamString(uint32_t id) const
{
    Corvane::Lumagrab::LumagrabObject& object = Checked();
    char buffer[TextBufferSize] = {};
    object.GetParamStr(id, buffer, sizeof buffer);
    // Ends the text even if the driver filled the whole buffer, so at most TextBufferSize - 1
    // characters are returned.
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

void LumagrabObjectRef::GetParamInt(uint32_t id, int32_t& value) const
{
    Checked().GetParamInt(id, value);
}

// The driver hands out the value as two 32-bit halves, the low one at id and the high one at id +
// 1.
int64_t LumagrabObjectRef::GetParamInt64(uint32_t id) const
{
    Corvane::Lumagrab::LumagrabObject& object = Checked();
    int32_t low = 0;
    int32_t high = 0;
    object.GetParamInt(id, low);
    object.GetParamInt(id + 1, high);
    // The low half goes through uint32_t because a negative one would otherwise sign-extend over
    // the high half: high 1 and low -1 give 0x1FFFFFFFF.
    return static_cast<int64_t>(
        (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low));
}

void LumagrabObjectRef::GetParamFloat(uint32_t id, double& value) const
{
    Checked().GetParamFloat(id, value);
}

void LumagrabObjectRef::GetParamPtr(uint32_t id, void*& value) const
{
    Checked().GetParamPtr(id, value);
}

void LumagrabObjectRef::SetParamString(uint32_t id, const std::string& value) const
{
    Checked().SetParamStr(id, value.c_str());
}

void LumagrabObjectRef::SetParamInt(uint32_t id, int32_t value) const
{
    Checked().SetParamInt(id, value);
}

void LumagrabObjectRef::SetParamFloat(uint32_t id, double value) const
{
    Checked().SetParamFloat(id, value);
}

void LumagrabObjectRef::SetParamPtr(uint32_t id, void* value) const
{
    Checked().SetParamPtr(id, value);
}

// Null is a valid argument here: it sets the parameter to no object.
void LumagrabObjectRef::SetParamObject(uint32_t id, const Corvane::Lumagrab::LumagrabObject* other) const
{
    Corvane::Lumagrab::LumagrabObject& object = Checked();
    if (other != nullptr)
        object.SetParamInst(id, *other);
    else
        object.SetParamNoInst(id);
}

void LumagrabObjectRef::GetParamInfo(uint32_t id, ParamInfo& info) const
{
    Checked().GetParamInfo(id, info);
}

void LumagrabObjectRef::EnumerateParameters(LuEnumerateCallback callback, void* context) const
{
    Checked().EnumerateParameters(callback, context);
}

// Probes with an integer read. Only the not-found and unavailable codes mean the parameter is
// missing, and any other error still counts as present. An empty reference throws, since Checked()
// runs outside the try.
bool LumagrabObjectRef::HasParam(uint32_t id) const
{
    Corvane::Lumagrab::LumagrabObject& object = Checked();
    try {
        int32_t value = 0;
        object.GetParamInt(id, value);
        return true;
    } catch (const Corvane::Lumagrab::Exception& error) {
        return error.GetCode() != LU_ERR_NOT_FOUND && error.GetCode() != LU_ERR_UNAVAILABLE;
    }
}
