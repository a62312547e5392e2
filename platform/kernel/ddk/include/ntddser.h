// Serial port requests and records under their documented driver header name; the same
// definitions user mode sees.
#pragma once

#include <common/Serial.h>
