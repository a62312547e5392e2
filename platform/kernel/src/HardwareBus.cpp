#include "kernel/Hardware.h"

#include <algorithm>

namespace kernel {

HardwareBus& HardwareBus::Instance() {
    static HardwareBus bus;
    return bus;
}

void HardwareBus::Add(HardwareFunction* function) {
    std::lock_guard<std::mutex> guard(lock_);
    if (std::find(functions_.begin(), functions_.end(), function) == functions_.end())
        functions_.push_back(function);
}

void HardwareBus::Remove(HardwareFunction* function) {
    std::lock_guard<std::mutex> guard(lock_);
    functions_.erase(std::remove(functions_.begin(), functions_.end(), function), functions_.end());
}

std::vector<HardwareFunction*> HardwareBus::Functions() const {
    std::lock_guard<std::mutex> guard(lock_);
    return functions_;
}

HardwareFunction* HardwareBus::FindByBusAddress(std::uint64_t busAddress, unsigned& barIndex) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (HardwareFunction* function : functions_) {
        for (unsigned i = 0; i < function->BarCount(); ++i) {
            BarInfo bar = function->Bar(i);
            if (bar.kind != BarKind::None && bar.size != 0 && busAddress >= bar.busAddress &&
                busAddress - bar.busAddress < bar.size) {
                barIndex = i;
                return function;
            }
        }
    }
    return nullptr;
}

}  // namespace kernel
