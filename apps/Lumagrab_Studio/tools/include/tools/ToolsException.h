// The studio's general exception: a message and a code, raised by the widget library,
// the acquisition model, the shell and the panels.
#pragma once

#include <cstdint>
#include <string>

#include "core/Exception.h"

namespace Corvane::LumagrabStudio::Tools {

class Exception : public Corvane::Exception {
public:
    Exception(const std::string& message, int32_t code);
    // The message becomes message + " in " + context.
    Exception(const std::string& message, const std::string& context, int32_t code);
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    ~Exception() override;

    const char* What() const override;
    int32_t GetCode() const noexcept { return m_code; }

private:
    std::string m_message;
    int32_t m_code;
};

} // namespace Corvane::LumagrabStudio::Tools
