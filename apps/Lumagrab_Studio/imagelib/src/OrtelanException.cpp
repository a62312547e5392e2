// The text of the image-library exception.
#include "imagelib/OrtelanException.h"

#include "imagelib/ZErrors.h"

namespace Corvane::Ortelan {

Exception::~Exception() = default;

const char* Exception::What() const
{
    return ZGetErrorText(m_n32ErrorCode);
}

} // namespace Corvane::Ortelan
