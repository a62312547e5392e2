// The driver header under its documented name (the same services as ntddk.h).
#pragma once

#include <kernel/wdm.h>
