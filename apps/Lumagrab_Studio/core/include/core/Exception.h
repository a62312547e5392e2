// The root exception class of the studio and its libraries.
#pragma once

namespace Corvane {

// Root of every exception the studio and its libraries throw. Handlers catch it
// by reference and show What(); derived classes own their text.
class Exception {
public:
    virtual ~Exception() = default;
    virtual const char* What() const = 0;
};

} // namespace Corvane
