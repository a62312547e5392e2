// What a driver includes: every kernel service the layer offers.
#pragma once

#include <kernel/csq.h>
#include <kernel/dma.h>
#include <kernel/ex.h>
#include <kernel/except.h>
#include <kernel/exlocks.h>
#include <kernel/guiddef.h>
#include <kernel/io.h>
#include <kernel/iodevice.h>
#include <kernel/ioports.h>
#include <kernel/ke.h>
#include <kernel/mm.h>
#include <kernel/ntdef.h>
#include <kernel/ntstatus.h>
#include <kernel/registryenum.h>
#include <kernel/removelock.h>
#include <kernel/rtl.h>
#include <kernel/wdmsec.h>

// A driver module exports this one entry point; the layer calls it once at load.
EXTERN_C __attribute__((visibility("default"))) NTSTATUS DriverEntry(
    PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
