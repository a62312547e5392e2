// Bounded string calls for drivers under their documented header name.
#pragma once

#include <kernel/ntstrsafe.h>
