// Serial port requests and records for user mode; the same definitions drivers see.
#pragma once

#include <common/Serial.h>
