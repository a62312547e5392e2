// The studio's general exception.
#include "tools/ToolsException.h"

namespace Corvane::LumagrabStudio::Tools {

Exception::Exception(const std::string& message, int32_t code)
    : m_message(message)
    , m_code(code)
{
}

Exception::Exception(const std::string& message, const std::string& context, int32_t code)
    : m_message(message + " in " + context)
    , m_code(code)
{
}

Exception::~Exception() = default;

const char* Exception::What() const
{
    return m_message.c_str();
}

} // namespace Corvane::LumagrabStudio::Tools
