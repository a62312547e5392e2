// Pool accounting, for tests and the host's unload checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace kernel {

struct PoolCount {
    size_t blocks = 0;
    size_t bytes = 0;
};

// Blocks each driver holds now, by pool tag (as text, e.g. "OMal"). The empty
// driver name counts blocks allocated outside any driver.
std::map<std::string, PoolCount> PoolUsage(const std::string& driver);

} // namespace kernel
