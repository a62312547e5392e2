// A module's resources: a table of ours in place of a resource section.
//
// A module that carries resources (registry scripts, a type library, icons, strings)
// exports a function named "LumagrabModuleResources" answering its table, ended by an
// entry with a null type. Types compare without regard to case, as resource type names
// do on the platform.
#pragma once

#include <strings.h>

#include <cstdint>

#include <win32/Library.h>

// What resource lookups fail with.
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L

namespace win32 {

struct ModuleResource {
    const char* type; // "REGISTRY", "TYPELIB", "ICON", "STRING", ...
    UINT id;
    const void* data;
    size_t size; // bytes of data (for text, without a terminator)
};

// The data of an "ICON" entry: one picture of width x height pixels, top row first, each
// 0xAARRGGBB; alpha 0 lets what lies under the icon show, 255 covers it, and values
// between blend.
struct IconImage {
    LONG width;
    LONG height;
    const uint32_t* pixels; // width * height
};

typedef const ModuleResource* (*ModuleResourcesFunction)();

// The module's table, ended by an entry with a null type; null when it has none.
inline const ModuleResource* ModuleResourceTable(HMODULE module)
{
    auto table = reinterpret_cast<ModuleResourcesFunction>(GetProcAddress(module, "LumagrabModuleResources"));
    return table ? table() : nullptr;
}

// The entry of type and id in module's table; null when the module has no table or no
// such entry.
inline const ModuleResource* FindModuleResource(HMODULE module, const char* type, UINT id)
{
    const ModuleResource* table = ModuleResourceTable(module);
    if (!table || !type)
        return nullptr;
    for (const ModuleResource* entry = table; entry->type; ++entry)
        if (entry->id == id && ::strcasecmp(entry->type, type) == 0)
            return entry;
    return nullptr;
}

} // namespace win32
