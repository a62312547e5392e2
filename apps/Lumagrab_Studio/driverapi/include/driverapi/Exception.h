// The exception a failed call into the driver library throws.
#pragma once

#include "driverapi/BuildMode.h"

#include <cstddef>
#include <cstdint>

#if !defined(LUMAGRAB_FILTER_BUILD)
#include "core/Exception.h"
#endif

namespace Corvane::Lumagrab {

// A failed call into the driver library: the driver's status and a one-line text
// made of the failed operation, the parameter and the driver's description.
// Thrown by value, caught by reference (as this class or, in the studio, as
// Corvane::Exception).
//
// The filter's build has it as a plain record without virtual operations.
class Exception
#if !defined(LUMAGRAB_FILTER_BUILD)
    : public Corvane::Exception
#endif
{
public:
    // Longest text kept, terminator included; longer texts are cut.
    static constexpr std::size_t TextSize = 1024;

    Exception(int32_t code, const char* text);
    // A copy takes the code and the text the source answers through What.
    Exception(const Exception& other);
    Exception& operator=(const Exception& other);

#if !defined(LUMAGRAB_FILTER_BUILD)
    const char* What() const override;
#else
    const char* What() const;
#endif
    int32_t GetCode() const
    {
        return m_code;
    }

private:
    void SetText(const char* text);

    char m_text[TextSize];
    int32_t m_code;
};

} // namespace Corvane::Lumagrab
