// Secured device creation under its documented header name (declared in kernel/wdmsec.h).
#pragma once

#include <kernel/wdm.h>
