// Same services as ntddk.h, for drivers that include this name.
#pragma once

#include <kernel/ntddk.h>
