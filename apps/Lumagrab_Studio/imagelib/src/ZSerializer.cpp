// The serializer base: forwarding to its target, refusing what it cannot do.
#include "imagelib/ZSerializer.h"

#include "imagelib/ZErrors.h"

// Forwards transfers, direction queries and position calls to m_pTarget. PeekObjectType and
// Synchronize first check for a target that is this object itself; the other forwards do not, so a
// class that is its own target must override them or they recurse without end. Seek and Tell
// refuse without asking the target.
int32_t ZSerializer::PeekObjectType()
{
    if (m_pTarget != this)
        return m_pTarget->PeekObjectType();
    ZSetError(Z_ERROR_INVALID_OPERATION);
    return -1;
}

void ZSerializer::Synchronize()
{
    if (m_pTarget != this)
        m_pTarget->Synchronize();
}

int32_t ZSerializer::GetKind()
{
    return 0;
}

int32_t ZSerializer::Seek(int64_t, int32_t)
{
    ZSetError(Z_ERROR_INVALID_OPERATION);
    return 0;
}

int64_t ZSerializer::Tell()
{
    // Zero is also a valid position, so the error code is what marks the refusal.
    ZSetError(Z_ERROR_INVALID_OPERATION);
    return 0;
}

size_t ZSerializer::Transfer(void* buffer, size_t size, const char* label)
{
    return m_pTarget->Transfer(buffer, size, label);
}

bool ZSerializer::IsReading()
{
    return m_pTarget->IsReading();
}

bool ZSerializer::IsWriting()
{
    return m_pTarget->IsWriting();
}

void ZSerializer::PushPosition()
{
    m_pTarget->PushPosition();
}

void ZSerializer::PopPosition()
{
    m_pTarget->PopPosition();
}

void ZSerializer::RestorePosition()
{
    m_pTarget->RestorePosition();
}
