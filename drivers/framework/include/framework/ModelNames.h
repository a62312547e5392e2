// The names a driver module makes of its model row at compile time: terminated texts
// joined from pieces (wide for the kernel's device, link and registry names, narrow for
// message prefixes), and where services keep their keys.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include <kernel/ntddk.h>

namespace fw {

template <class Char> struct JoinedText {
    static constexpr size_t kCapacity = 96;
    Char text[kCapacity] {};
};

// constexpr, not consteval: clang refuses a consteval call over a template's row.
template <class Char, class... Parts> constexpr JoinedText<Char> Join(const Parts&... pieces)
{
    const std::array<std::string_view, sizeof...(Parts)> parts { std::string_view(pieces)... };
    JoinedText<Char> joined;
    size_t at = 0;
    for (std::string_view part : parts)
        for (char c : part) {
            if (at + 1 >= JoinedText<Char>::kCapacity)
                throw "a model name is too long";
            joined.text[at++] = static_cast<Char>(c);
        }
    return joined;
}

inline constexpr std::string_view kServicesPath
    = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";

} // namespace fw
