// The one road by which the studio reads and writes a driver object's parameters.
#pragma once

#include "driverapi/LumagrabObject.h"

#include <cstdint>
#include <string>

// Holds one driver object wrapper (board, channel or surface) and forwards parameter
// access to it. Board references never own: the boards belong to the layer's board
// collection. Every access through an empty reference throws the studio exception
// "Internal object is NULL." (code 0); driver refusals arrive as
// Corvane::Lumagrab::Exception. GUI thread only.
class LumagrabObjectRef {
public:
    LumagrabObjectRef() = default;
    LumagrabObjectRef(Corvane::Lumagrab::LumagrabObject* object, bool owned);
    // An owned object goes with the reference.
    ~LumagrabObjectRef();
    LumagrabObjectRef(const LumagrabObjectRef&) = delete;
    LumagrabObjectRef& operator=(const LumagrabObjectRef&) = delete;
    LumagrabObjectRef(LumagrabObjectRef&& other) noexcept;
    LumagrabObjectRef& operator=(LumagrabObjectRef&& other) noexcept;

    // Deletes the object when owned; the reference is empty afterwards.
    void Release();
    void Reset(Corvane::Lumagrab::LumagrabObject* object, bool owned);
    Corvane::Lumagrab::LumagrabObject* GetObject() const { return m_object; }
    bool IsOwned() const { return m_owned; }

    // Set by the image map once it has converted the surface held here; a new
    // object (Reset) is converted again.
    bool IsConverted() const { return m_converted; }
    void SetConverted(bool converted) { m_converted = converted; }

    // The text up to its terminator, read into a buffer of TextBufferSize bytes.
    std::string GetParamString(uint32_t id) const;
    void GetParamInt(uint32_t id, int32_t& value) const;
    // id holds the low 32 bits, id + 1 the high ones.
    int64_t GetParamInt64(uint32_t id) const;
    void GetParamFloat(uint32_t id, double& value) const;
    void GetParamPtr(uint32_t id, void*& value) const;
    void SetParamString(uint32_t id, const std::string& value) const;
    void SetParamInt(uint32_t id, int32_t value) const;
    void SetParamFloat(uint32_t id, double value) const;
    void SetParamPtr(uint32_t id, void* value) const;
    // The other object's handle becomes the value; null writes "no object".
    void SetParamObject(uint32_t id, const Corvane::Lumagrab::LumagrabObject* other) const;
    void GetParamInfo(uint32_t id, ParamInfo& info) const;
    // The callback runs once per parameter before this returns.
    void EnumerateParameters(LuEnumerateCallback callback, void* context) const;
    // False only when reading id as an integer fails with −2 (unknown) or −7
    // (unavailable); other refusals count as present.
    bool HasParam(uint32_t id) const;

    static constexpr uint32_t TextBufferSize = 4096;

private:
    Corvane::Lumagrab::LumagrabObject& Checked() const;

    Corvane::Lumagrab::LumagrabObject* m_object = nullptr;
    bool m_owned = false;
    bool m_converted = false;
};
