// LUMAGRABLib as tables: the module's "TYPELIB" resource. IDispatch, type information
// and registration read these tables only.
#pragma once

#include <com/TypeLib.h>

extern const com::TypeLibTable kLumagrabLib;
