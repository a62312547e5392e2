// The layer's objects (pens, brushes, fonts, palettes, bitmaps, DCs) and their table.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <cairo.h>

#include "gdi/CairoDC.h"
#include "gdi/Gdi.h"

namespace gdi::internal {

enum class Kind { Pen, Brush, Font, Palette, Bitmap, DC };

struct Object {
    explicit Object(Kind k)
        : kind(k)
    {
    }
    virtual ~Object() = default;
    const Kind kind;
    bool stock = false;
    // DCs that hold the object selected; a selected object cannot be deleted.
    std::atomic<int> selections { 0 };
};

struct Pen : Object {
    Pen()
        : Object(Kind::Pen)
    {
    }
    LOGPEN log {};
};

struct Brush : Object {
    Brush()
        : Object(Kind::Brush)
    {
    }
    bool hollow = false;
    COLORREF color = 0;
};

struct Font : Object {
    Font()
        : Object(Kind::Font)
    {
    }
    int height = 0; // < 0: character height; > 0: cell height; 0: default size
    int weight = FW_NORMAL;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    std::string face;
};

struct Palette : Object {
    Palette()
        : Object(Kind::Palette)
    {
    }
    std::vector<PALETTEENTRY> entries;
};

// A DIB section: its header with colour table or masks, and bits it owns.
struct Bitmap : Object {
    Bitmap()
        : Object(Kind::Bitmap)
    {
    }
    std::vector<uint8_t> info; // BITMAPINFOHEADER and up to 256 colour entries
    std::unique_ptr<uint8_t[]> bits;
    size_t size = 0;
    HDC selectedIn = nullptr;
    const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
};

// Where a DC's pixels go, in device pixels.
class Target {
public:
    virtual ~Target() = default;
    // The device pixels the DC may write.
    virtual RECT ClipBox() const = 0;
    // Pixels x0 .. x1 - 1 of row y, inside the clip box, in 0x00RRGGBB.
    virtual void FillSpan(int y, int x0, int x1, uint32_t rgb) = 0;
    virtual bool ReadPixel(int x, int y, uint32_t& rgb) const = 0;
    // Writes the block `r` (inside the clip box) row by row: `fillRow` gives the
    // pixels of row y, and they are copied (alpha 255) or blended over what is there.
    virtual void PutBlock(
        const RECT& r, uint8_t alpha, const std::function<void(int y, uint32_t* row)>& fillRow)
        = 0;
};

struct DeviceContext : Object {
    DeviceContext()
        : Object(Kind::DC)
    {
    }
    ~DeviceContext() override;

    HDC self = nullptr;
    bool memory = false;
    HPEN pen = nullptr;
    HBRUSH brush = nullptr;
    HFONT font = nullptr;
    HPALETTE palette = nullptr;
    HBITMAP bitmap = nullptr;
    COLORREF textColor = 0;
    COLORREF bkColor = 0x00FFFFFF;
    int bkMode = OPAQUE;
    int stretchMode = BLACKONWHITE;
    POINT viewportOrg { 0, 0 };
    POINT position { 0, 0 };
    bool paletteDevice = false;

    // Over a toolkit's cairo context: its tools and the pen and brush that follow them.
    cairo_t* cr = nullptr;
    ToolkitToolsSource tools;
    HPEN toolkitPen = nullptr;
    HBRUSH toolkitBrush = nullptr;

    std::unique_ptr<Target> target;

    // Reads the toolkit's tools into the DC's own pen and brush.
    void FollowToolkit();
};

// One table per process, never destroyed, so that a thread ending at exit can still
// delete its objects. Handles are never reused: a stale handle is refused.
class ObjectTable {
public:
    HGDIOBJ Add(std::shared_ptr<Object> object);
    std::shared_ptr<Object> Find(HGDIOBJ handle) const;
    // Removes an object that is neither stock nor selected; false otherwise.
    bool Remove(HGDIOBJ handle, Kind kind);
    size_t LiveCount() const;

    HGDIOBJ Stock(int index) const;

private:
    friend ObjectTable& Table();
    ObjectTable();
    mutable std::mutex m_mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<Object>> m_objects;
    uintptr_t m_next = 0x10000;
    std::unordered_map<int, HGDIOBJ> m_stock;
    HGDIOBJ m_defaultBitmap = nullptr;

public:
    HGDIOBJ DefaultBitmap() const { return m_defaultBitmap; }
};

ObjectTable& Table();

template <typename T> std::shared_ptr<T> FindAs(HGDIOBJ handle, Kind kind)
{
    std::shared_ptr<Object> object = Table().Find(handle);
    if (object == nullptr || object->kind != kind)
        return nullptr;
    return std::static_pointer_cast<T>(object);
}

inline std::shared_ptr<DeviceContext> FindDC(HDC hdc)
{
    std::shared_ptr<DeviceContext> dc = FindAs<DeviceContext>(hdc, Kind::DC);
    if (dc != nullptr)
        dc->FollowToolkit();
    return dc;
}

// The DC to draw on, or null for a bad handle and (after a line naming `function`)
// for a DC without pixels to draw into.
std::shared_ptr<DeviceContext> FindTargetDC(HDC hdc, const char* function);

// One line on stderr for a path this layer does not offer.
void Unsupported(const char* function, const char* what);

inline uint32_t ToRgb(COLORREF c)
{
    return (c & 0xFFu) << 16 | (c & 0xFF00u) | (c >> 16 & 0xFFu);
}
inline COLORREF ToColorRef(uint32_t rgb)
{
    return (rgb >> 16 & 0xFFu) | (rgb & 0xFF00u) | (rgb & 0xFFu) << 16;
}

// The target of a DC's selected bitmap: a 32-bit DIB section in either row order.
std::unique_ptr<Target> MakeBitmapTarget(Bitmap& bitmap);
std::unique_ptr<Target> MakeCairoTarget(cairo_t* cr);

} // namespace gdi::internal
