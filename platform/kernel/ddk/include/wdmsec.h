// Secured device creation under its documented header name. Its calls are declared with
// the I/O manager's (kernel/io.h).
#pragma once

#include <kernel/wdm.h>
