// Icons: LoadImageA from a module's resource table, DrawIcon and DestroyIcon.
//
// An icon copies its picture at load: the module may be unloaded while the icon lives.
// Icons are not drawing objects (GetObjectType knows none), so they sit in a table of
// their own whose handles never meet a drawing object's.
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <win32/Errors.h>
#include <win32/Resources.h>

#include "GdiObjects.h"

using namespace gdi::internal;

namespace {

// The system's icon size (SM_CXICON, SM_CYICON), what LR_DEFAULTSIZE asks for.
constexpr LONG kSystemIconSize = 32;
// Larger pictures than this are no icon the platform makes.
constexpr LONG kLargestIcon = 256;

struct Icon {
    LONG width = 0;
    LONG height = 0;
    std::vector<uint32_t> pixels; // 0xAARRGGBB, top row first
    bool shared = false;
};

class IconTable {
public:
    HICON Add(std::shared_ptr<const Icon> icon)
    {
        std::lock_guard lock(m_mutex);
        return AddLocked(std::move(icon));
    }

    // The icon already loaded shared for this module and picture, else the one `make`
    // gives, kept for the next shared load. The picture's address is in the key: a
    // module loaded again, elsewhere or with other pictures, gets icons of its own.
    HICON Shared(HMODULE module, UINT id, const void* data, const std::shared_ptr<const Icon>& icon)
    {
        std::lock_guard lock(m_mutex);
        const auto key = std::make_tuple(module, id, data);
        const auto it = m_shared.find(key);
        if (it != m_shared.end())
            return it->second;
        const HICON handle = AddLocked(icon);
        m_shared.emplace(key, handle);
        return handle;
    }

    std::shared_ptr<const Icon> Find(HICON handle) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_icons.find(reinterpret_cast<uintptr_t>(handle));
        return it == m_icons.end() ? nullptr : it->second;
    }

    // Removes an icon that was not loaded shared.
    bool Remove(HICON handle)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_icons.find(reinterpret_cast<uintptr_t>(handle));
        if (it == m_icons.end() || it->second->shared)
            return false;
        m_icons.erase(it);
        return true;
    }

private:
    HICON AddLocked(std::shared_ptr<const Icon> icon)
    {
        m_next += 0x10;
        m_icons.emplace(m_next, std::move(icon));
        return reinterpret_cast<HICON>(m_next);
    }

    mutable std::mutex m_mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<const Icon>> m_icons;
    std::map<std::tuple<HMODULE, UINT, const void*>, HICON> m_shared;
    // Drawing objects' handles are multiples of 0x10; these are odd multiples of 8.
    uintptr_t m_next = 0x10008;
};

IconTable& Icons()
{
    static IconTable* const g_icons = new IconTable;
    return *g_icons;
}

HANDLE Fail(DWORD error)
{
    SetLastError(error);
    return nullptr;
}

HANDLE NotOffered(const char* what)
{
    Unsupported("LoadImageA", what);
    return Fail(ERROR_NOT_SUPPORTED);
}

// The picture of an "ICON" entry, checked: its data must be one whole IconImage.
std::shared_ptr<Icon> ReadIcon(const win32::ModuleResource& entry)
{
    if (entry.data == nullptr || entry.size != sizeof(win32::IconImage))
        return nullptr;
    const auto* image = static_cast<const win32::IconImage*>(entry.data);
    if (image->pixels == nullptr || image->width < 1 || image->height < 1 || image->width > kLargestIcon
        || image->height > kLargestIcon)
        return nullptr;
    auto icon = std::make_shared<Icon>();
    icon->width = image->width;
    icon->height = image->height;
    icon->pixels.assign(image->pixels, image->pixels + image->width * image->height);
    return icon;
}

// The size a load asks for along one axis: 0 is the picture's own, or the system's
// with LR_DEFAULTSIZE.
LONG Wanted(int asked, LONG own, UINT flags)
{
    if (asked != 0)
        return asked;
    return (flags & LR_DEFAULTSIZE) != 0 ? kSystemIconSize : own;
}

} // namespace

HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags)
{
    if (type != IMAGE_BITMAP && type != IMAGE_ICON && type != IMAGE_CURSOR)
        return Fail(ERROR_INVALID_PARAMETER);
    if ((flags & LR_LOADFROMFILE) != 0)
        return NotOffered("loading from a file");
    if (type != IMAGE_ICON)
        return NotOffered(type == IMAGE_BITMAP ? "bitmaps" : "cursors");
    if (cx < 0 || cy < 0)
        return Fail(ERROR_INVALID_PARAMETER);
    const bool numbered = IS_INTRESOURCE(name);
    const UINT id = numbered ? static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name)) : 0;
    if (instance == nullptr) {
        // A null instance names the system's own icons, of which none is offered.
        if (numbered && id >= OIC_SAMPLE && id <= OIC_SHIELD)
            return NotOffered("the system's icons");
        return Fail(ERROR_RESOURCE_NAME_NOT_FOUND);
    }
    const win32::ModuleResource* table = win32::ModuleResourceTable(instance);
    if (table == nullptr)
        return Fail(ERROR_RESOURCE_DATA_NOT_FOUND);
    const win32::ModuleResource* found = nullptr;
    bool anyIcon = false;
    for (const win32::ModuleResource* entry = table; entry->type != nullptr; ++entry) {
        if (::strcasecmp(entry->type, "ICON") != 0)
            continue;
        anyIcon = true;
        // Our tables name entries by number only: a text name finds nothing.
        if (numbered && entry->id == id) {
            found = entry;
            break;
        }
    }
    if (found == nullptr)
        return Fail(anyIcon ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    std::shared_ptr<Icon> icon = ReadIcon(*found);
    if (icon == nullptr)
        return Fail(ERROR_INVALID_DATA);
    if (Wanted(cx, icon->width, flags) != icon->width || Wanted(cy, icon->height, flags) != icon->height)
        return NotOffered("icons of another size than their picture");
    if ((flags & ~(LR_DEFAULTSIZE | LR_SHARED)) != 0)
        return NotOffered("flags other than LR_DEFAULTSIZE and LR_SHARED");
    SetLastError(ERROR_SUCCESS);
    if ((flags & LR_SHARED) != 0) {
        icon->shared = true;
        return Icons().Shared(instance, id, found->data, icon);
    }
    return Icons().Add(icon);
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon)
{
    const std::shared_ptr<const Icon> picture = Icons().Find(icon);
    if (picture == nullptr) {
        SetLastError(ERROR_INVALID_CURSOR_HANDLE);
        return FALSE;
    }
    std::shared_ptr<DeviceContext> dc = FindTargetDC(hdc, "DrawIcon");
    if (dc == nullptr)
        return FALSE;
    const RECT clip = dc->target->ClipBox();
    const int64_t left = static_cast<int64_t>(x) + dc->viewportOrg.x;
    const int64_t top = static_cast<int64_t>(y) + dc->viewportOrg.y;
    for (LONG row = 0; row < picture->height; ++row) {
        const int64_t dy = top + row;
        if (dy < clip.top || dy >= clip.bottom)
            continue;
        const uint32_t* source = picture->pixels.data() + static_cast<size_t>(row) * picture->width;
        for (LONG column = 0; column < picture->width;) {
            const uint32_t pixel = source[column];
            const int64_t dx = left + column;
            const uint32_t alpha = pixel >> 24;
            if (alpha == 0 || dx < clip.left || dx >= clip.right) {
                ++column;
                continue;
            }
            if (alpha != 255) {
                // Blended by the target, which alone knows what lies under it.
                const RECT one { static_cast<LONG>(dx), static_cast<LONG>(dy), static_cast<LONG>(dx) + 1,
                    static_cast<LONG>(dy) + 1 };
                dc->target->PutBlock(one, static_cast<uint8_t>(alpha),
                    [pixel](int, uint32_t* out) { *out = pixel & 0x00FFFFFFu; });
                ++column;
                continue;
            }
            // A run of one opaque colour is one span.
            LONG end = column + 1;
            while (end < picture->width && source[end] == pixel && left + end < clip.right)
                ++end;
            dc->target->FillSpan(static_cast<int>(dy), static_cast<int>(dx), static_cast<int>(left + end),
                pixel & 0x00FFFFFFu);
            column = end;
        }
    }
    return TRUE;
}

BOOL DestroyIcon(HICON icon)
{
    if (!Icons().Remove(icon)) {
        SetLastError(ERROR_INVALID_CURSOR_HANDLE);
        return FALSE;
    }
    return TRUE;
}
