// Serializers: the byte carriers of object streams and raw records.
#pragma once

#include <cstddef>
#include <cstdint>

class ZOpaqueSerializer;

// Carries the bytes of object streams and raw records in one direction, with a
// stack of saved positions for rolling a failed object back. Numbers travel
// little-endian, as they lie in memory. The work is done by the target; a concrete
// serializer is its own target. Used by one thread at a time; takes no lock.
// Short transfers and failed seeks throw Corvane::Ortelan::Exception.
class ZSerializer {
public:
    // PeekObjectType (object streams) takes its place here.
    // The type byte of the next object header, 0 at the end of the data, -1 after
    // an error (its code set); the position does not move. Forwarded to the target;
    // a serializer that is its own target and cannot peek answers -1 with 1003.
    virtual int32_t PeekObjectType();

    // Forwarded to the target.
    virtual void Synchronize();
    // 0 here.
    virtual int32_t GetKind();
    // Not supported: Z_ERROR_INVALID_OPERATION without trace, answers 0.
    virtual int32_t Seek(int64_t offset, int32_t origin);
    // Not supported here: Z_ERROR_INVALID_OPERATION without trace, answers 0.
    virtual int64_t Tell();
    virtual ~ZSerializer() = default;

    ZSerializer(const ZSerializer&) = delete;
    ZSerializer& operator=(const ZSerializer&) = delete;

    ZOpaqueSerializer* GetTarget() const { return m_pTarget; }

    // Forwarded to the target's operations of the same name.
    size_t Transfer(void* buffer, size_t size, const char* label);
    bool IsReading();
    bool IsWriting();
    void PushPosition();
    void PopPosition();
    void RestorePosition();

protected:
    explicit ZSerializer(ZOpaqueSerializer* target)
        : m_pTarget(target)
    {
    }

private:
    ZOpaqueSerializer* m_pTarget;
};

// A serializer that moves bytes itself.
class ZOpaqueSerializer : public ZSerializer {
public:
    // Moves `size` bytes between the buffer and the stream; a short transfer throws
    // Z_ERROR_FILE_WRITE when writing and Z_ERROR_FILE_READ when reading. The label names the field.
    virtual size_t Transfer(void* buffer, size_t size, const char* label) = 0;
    virtual bool IsWriting() = 0;
    virtual bool AtEnd() = 0;
    virtual bool IsReading() = 0;
    virtual void PushPosition() = 0;
    virtual void PopPosition() = 0;
    // Goes back to the last pushed position and drops it; a failed seek, or an empty
    // stack, throws 1100.
    virtual void RestorePosition() = 0;

protected:
    ZOpaqueSerializer()
        : ZSerializer(this)
    {
    }
};
