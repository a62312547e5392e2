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

// Makes one allocation fail as a full pool would: the one after `skip` more of
// `driver`'s allocations with tag `tag` (as text, e.g. "OMal"; the empty driver name:
// outside any driver). Once it failed, or at ClearPoolFailure, allocations succeed
// again. One failure is armed at a time; arming replaces the last.
void FailPoolAllocation(const std::string& driver, const std::string& tag, size_t skip = 0);
void ClearPoolFailure();
// Whether the armed failure is still waiting for its allocation.
bool PoolFailureArmed();

} // namespace kernel
