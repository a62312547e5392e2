// The exception of a failed driver call and its text.
#include "driverapi/Exception.h"

#include <cstring>

namespace Corvane::Lumagrab {

// Copies the text into the object, so the caller's string need not outlive the exception.
Exception::Exception(int32_t code, const char* text)
    : m_code(code)
{
    SetText(text);
}

Exception::Exception(const Exception& other)
    :
#if !defined(LUMAGRAB_FILTER_BUILD)
    Corvane::Exception(other)
    ,
#endif
    m_code(other.m_code)
{
    SetText(other.What());
}

Exception& Exception::operator=(const Exception& other)
{
    // Self-assignment must stop here, because SetText would otherwise copy m_text onto itself with
    // memcpy.
    if (this != &other) {
        m_code = other.m_code;
        SetText(other.What());
    }
    return *this;
}

const char* Exception::What() const
{
    return m_text;
}

void Exception::SetText(const char* text)
{
    if (!text) {
        m_text[0] = '\0';
        return;
    }
    // One byte stays reserved for the terminator, so longer texts are cut to TextSize - 1
    // characters.
    std::size_t length = strnlen(text, TextSize - 1);
    std::memcpy(m_text, text, length);
    m_text[length] = '\0';
}

} // namespace Corvane::Lumagrab
