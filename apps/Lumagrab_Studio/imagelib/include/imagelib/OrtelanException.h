// The exception that carries an image-library error code.
#pragma once

#include <cstdint>

#include "core/Exception.h"

namespace Corvane::Ortelan {

// An image-library error carried by exception: thrown by the containers and the
// serializers, caught by the object-stream and file entry points, which turn it
// into the thread's error code. Thrown and caught by value (or by reference to
// Corvane::Exception).
class Exception : public Corvane::Exception {
public:
    explicit Exception(int32_t code) noexcept
        : m_n32ErrorCode(code)
    {
    }
    ~Exception() override;

    // The error text of the code; storage as ZGetErrorText describes.
    const char* What() const override;

    int32_t GetErrorCode() const noexcept { return m_n32ErrorCode; }

private:
    int32_t m_n32ErrorCode;
};

} // namespace Corvane::Ortelan
