// Everything this layer offers, for code written against the Windows headers.
#pragma once

#include <win32/Clock.h>
#include <win32/DebugOutput.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>
#include <win32/FileMapping.h>
#include <win32/FileSystem.h>
#include <win32/HandleTable.h>
#include <win32/IoControl.h>
#include <win32/Library.h>
#include <win32/MessageBox.h>
#include <win32/MulDiv.h>
#include <win32/Registry.h>
#include <win32/RegistryStore.h>
#include <win32/Security.h>
#include <win32/Serial.h>
#include <win32/Services.h>
#include <win32/Sync.h>
#include <win32/Threads.h>
#include <win32/Types.h>
