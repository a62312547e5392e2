// Picking a component's own lines out of captured debug output by their prefix.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The lines of `lines` that start with `prefix`, in order.
inline std::vector<std::string> LinesStarting(
    const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0)
            found.push_back(line);
    return found;
}

} // namespace testsupport
