// The layer's PCI bus driver (PciBusDriver.cpp): the driver of every function's
// physical device object.
#pragma once

#include <kernel/ntddk.h>

namespace kernel::detail {

// Created on first use, never unloaded.
PDRIVER_OBJECT PciDriver();

} // namespace kernel::detail
