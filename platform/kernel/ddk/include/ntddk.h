// The driver header under its documented name: every kernel service the layer offers.
#pragma once

#include <kernel/ntddk.h>
