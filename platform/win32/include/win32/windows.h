// Everything this layer offers, for code written against the Windows headers.
#pragma once

#include <win32/types.h>
#include <win32/errors.h>
#include <win32/clock.h>
#include <win32/HandleTable.h>
#include <win32/sync.h>
#include <win32/threads.h>
#include <win32/library.h>
#include <win32/registry.h>
#include <win32/RegistryStore.h>
#include <win32/messagebox.h>
#include <win32/files.h>
#include <win32/ioctl.h>
#include <win32/fileio.h>
#include <win32/serial.h>
