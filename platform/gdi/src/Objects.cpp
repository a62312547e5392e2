// Pens, brushes, fonts, palettes and DIB sections: creation, selection, deletion, queries.
#include <cstring>
#include <limits>

#include "Dib.h"
#include "GdiObjects.h"

using namespace gdi::internal;

namespace {

// Swaps the handle a DC holds in `slot` for `object`, keeping the selection counts.
template <typename Handle> HGDIOBJ Swap(Handle& slot, const std::shared_ptr<Object>& object, HGDIOBJ handle)
{
    // The new object is counted before the old one is released, so selecting the same object again
    // goes 1, 2, 1 and never touches 0, where Remove would accept it. A previous handle that is
    // null or no longer in the table is skipped. The old handle goes back to the caller, who can
    // select it again later.
    const HGDIOBJ previous = slot;
    ++object->selections;
    if (std::shared_ptr<Object> old = Table().Find(previous))
        --old->selections;
    slot = static_cast<Handle>(handle);
    return previous;
}

} // namespace

HPEN CreatePen(int style, int width, COLORREF color)
{
    if (style != PS_SOLID && style != PS_NULL) {
        Unsupported("CreatePen", "this pen style");
        return nullptr;
    }
    auto pen = std::make_shared<Pen>();
    // A negative width counts by its magnitude, so -3 is stored as 3, and 0 stays 0. The mask
    // drops the colour's top byte: 0x02112233 is kept as 0x00112233.
    pen->log = { static_cast<UINT>(style), { width < 0 ? -width : width, 0 }, color & 0x00FFFFFFu };
    return static_cast<HPEN>(Table().Add(pen));
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    auto brush = std::make_shared<Brush>();
    brush->color = color & 0x00FFFFFFu;
    return static_cast<HBRUSH>(Table().Add(brush));
}

HGDIOBJ GetStockObject(int index)
{
    return Table().Stock(index);
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
    DWORD underline, DWORD strikeOut, DWORD /*charSet*/, DWORD /*outPrecision*/, DWORD /*clipPrecision*/,
    DWORD /*quality*/, DWORD /*pitchAndFamily*/, LPCSTR faceName)
{
    if (width != 0 || escapement != 0 || orientation != 0) {
        Unsupported("CreateFontA", "a set width or a rotation");
        return nullptr;
    }
    // A face name may have up to 31 characters, leaving room for the terminator in a 32-byte name.
    // Unlike a rotation, a bad weight or name fails without a line on stderr.
    if (weight < 0 || weight > 1000 || (faceName != nullptr && std::strlen(faceName) >= 32))
        return nullptr;
    auto font = std::make_shared<Font>();
    font->height = height;
    // Weight 0 asks for the default and is stored as FW_NORMAL, so a stored weight is never 0.
    font->weight = weight == 0 ? FW_NORMAL : weight;
    font->italic = italic != 0;
    font->underline = underline != 0;
    font->strikeOut = strikeOut != 0;
    font->face = faceName != nullptr ? faceName : "";
    return static_cast<HFONT>(Table().Add(font));
}

HPALETTE CreatePalette(const LOGPALETTE* palette)
{
    // An empty palette is refused, so each palette in the table has at least one entry. The
    // entries are copied, and the caller may free its LOGPALETTE afterwards.
    if (palette == nullptr || palette->palVersion != 0x300 || palette->palNumEntries == 0)
        return nullptr;
    auto object = std::make_shared<Palette>();
    object->entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
    return static_cast<HPALETTE>(Table().Add(object));
}

HBITMAP CreateDIBSection(
    HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset)
{
    // Cleared before the first check, so that each failing return leaves the caller with null and
    // not a stale pointer.
    if (bits != nullptr)
        *bits = nullptr;
    if (section != nullptr || offset != 0) {
        Unsupported("CreateDIBSection", "a file-mapping section");
        return nullptr;
    }
    // The DC only has to exist: nothing is read from it, and a null one is accepted.
    if (hdc != nullptr && FindDC(hdc) == nullptr)
        return nullptr;
    DibView view;
    if (!ParseDib(info, usage, "CreateDIBSection", view))
        return nullptr;
    // Multiplied in 64 bits, so that a huge header cannot wrap round to a small allocation. A
    // 24-bit DIB of 3 x 2 has 9 bytes a row, padded to 12, and so takes 24.
    const uint64_t size = static_cast<uint64_t>(view.stride) * static_cast<uint64_t>(view.lines);
    if (size > std::numeric_limits<int32_t>::max())
        return nullptr;
    auto bitmap = std::make_shared<Bitmap>();
    const size_t infoSize = DibInfoSize(info);
    // Room for a full table whatever the bit count: 40 + 256 * 4 = 1064 bytes. The resize zeroes
    // what the caller's header does not fill, and the copy below is cut to this size.
    bitmap->info.resize(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    std::memcpy(bitmap->info.data(), info, infoSize < bitmap->info.size() ? infoSize : bitmap->info.size());
    // The copy keeps a 40-byte header followed by its table or masks.
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(bitmap->info.data());
    // In a longer header the colour table starts at biSize, not at 40. With a biSize of 108, the
    // table is moved from offset 108 down to 40, over the header fields that the first copy left
    // there.
    if (info->bmiHeader.biSize != sizeof(BITMAPINFOHEADER)) {
        std::memcpy(bitmap->info.data() + sizeof(BITMAPINFOHEADER),
            reinterpret_cast<const uint8_t*>(info) + info->bmiHeader.biSize,
            infoSize - info->bmiHeader.biSize);
        // Headers of 52 bytes and more hold the three masks inside themselves, at offset 40, so
        // these 12 bytes must go in last, over whatever the copy above put there.
        if (info->bmiHeader.biCompression == BI_BITFIELDS && info->bmiHeader.biSize >= 52)
            std::memcpy(bitmap->info.data() + sizeof(BITMAPINFOHEADER),
                reinterpret_cast<const uint8_t*>(info) + 40, 12);
        header->biSize = sizeof(BITMAPINFOHEADER);
    }
    bitmap->size = static_cast<size_t>(size);
    // The bits start zeroed, and a failed allocation gives null here instead of throwing.
    bitmap->bits.reset(new (std::nothrow) uint8_t[bitmap->size]());
    if (bitmap->bits == nullptr)
        return nullptr;
    // The caller draws straight into memory the Bitmap owns: it must not free the pointer, nor use
    // it once the bitmap is destroyed.
    if (bits != nullptr)
        *bits = bitmap->bits.get();
    return static_cast<HBITMAP>(Table().Add(bitmap));
}

// Puts the object in the DC's slot for its kind and answers the handle that was there. Null means
// nothing was changed.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ handle)
{
    std::shared_ptr<DeviceContext> dc = FindDC(hdc);
    std::shared_ptr<Object> object = Table().Find(handle);
    if (dc == nullptr || object == nullptr)
        return nullptr;
    switch (object->kind) {
    case Kind::Pen:
        return Swap(dc->pen, object, handle);
    case Kind::Brush:
        return Swap(dc->brush, object, handle);
    case Kind::Font:
        return Swap(dc->font, object, handle);
    case Kind::Bitmap: {
        auto bitmap = std::static_pointer_cast<Bitmap>(object);
        // Only memory DCs hold bitmaps, and a bitmap sits in one DC at a time.
        if (!dc->memory || (!bitmap->stock && bitmap->selectedIn != nullptr && bitmap->selectedIn != hdc))
            return nullptr;
        // The old bitmap is released before the new one is claimed. When both are the same bitmap,
        // selectedIn goes to null and back to hdc; the other order would leave it null while still
        // selected.
        if (auto old = FindAs<Bitmap>(dc->bitmap, Kind::Bitmap); old != nullptr && !old->stock)
            old->selectedIn = nullptr;
        if (!bitmap->stock)
            bitmap->selectedIn = hdc;
        // The stock bitmap gives no target, so the DC has no pixels to draw into until a DIB
        // section is selected.
        dc->target = bitmap->stock ? nullptr : MakeBitmapTarget(*bitmap);
        return Swap(dc->bitmap, object, handle);
    }
    default:
        // Palettes go through SelectPalette; DCs are not selected.
        return nullptr;
    }
}

BOOL DeleteObject(HGDIOBJ handle)
{
    // Kind::Pen stands for any object but a DC here. Stock objects, selected objects and unknown
    // handles all answer FALSE.
    return Table().Remove(handle, Kind::Pen) ? TRUE : FALSE;
}

// FindDC runs FollowToolkit first, so the pen and brush answered for a toolkit's DC are up to date
// with its tools.
HGDIOBJ GetCurrentObject(HDC hdc, UINT type)
{
    std::shared_ptr<DeviceContext> dc = FindDC(hdc);
    if (dc == nullptr)
        return nullptr;
    switch (type) {
    case OBJ_PEN:
        return dc->pen;
    case OBJ_BRUSH:
        return dc->brush;
    case OBJ_FONT:
        return dc->font;
    case OBJ_PAL:
        return dc->palette;
    case OBJ_BITMAP:
        return dc->memory ? dc->bitmap : nullptr;
    default:
        return nullptr;
    }
}

// A null buffer asks for the size needed; a buffer that is too small gets 0 and is left untouched.
// Pens and palettes have an answer, the other kinds give 0.
int GetObjectA(HGDIOBJ handle, int size, LPVOID buffer)
{
    std::shared_ptr<Object> object = Table().Find(handle);
    if (object == nullptr)
        return 0;
    switch (object->kind) {
    case Kind::Pen: {
        if (buffer == nullptr)
            return sizeof(LOGPEN);
        if (size < static_cast<int>(sizeof(LOGPEN)))
            return 0;
        std::memcpy(buffer, &std::static_pointer_cast<Pen>(object)->log, sizeof(LOGPEN));
        return sizeof(LOGPEN);
    }
    case Kind::Palette: {
        // A palette answers its number of entries.
        if (buffer == nullptr)
            return sizeof(WORD);
        if (size < static_cast<int>(sizeof(WORD)))
            return 0;
        // The default palette, for instance, answers 20.
        const WORD count = static_cast<WORD>(std::static_pointer_cast<Palette>(object)->entries.size());
        std::memcpy(buffer, &count, sizeof count);
        return sizeof(WORD);
    }
    case Kind::DC:
        return 0;
    default:
        Unsupported("GetObjectA", "this object kind");
        return 0;
    }
}

DWORD GetObjectType(HGDIOBJ handle)
{
    std::shared_ptr<Object> object = Table().Find(handle);
    if (object == nullptr)
        return 0;
    switch (object->kind) {
    case Kind::Pen:
        return OBJ_PEN;
    case Kind::Brush:
        return OBJ_BRUSH;
    case Kind::Font:
        return OBJ_FONT;
    case Kind::Palette:
        return OBJ_PAL;
    case Kind::Bitmap:
        return OBJ_BITMAP;
    case Kind::DC:
        return std::static_pointer_cast<DeviceContext>(object)->memory ? OBJ_MEMDC : OBJ_DC;
    }
    return 0;
}

// The one way to change a DC's palette, since SelectObject refuses that kind. Swap counts the
// selection, so the palette cannot be deleted while the DC holds it.
HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL /*forceBackground*/)
{
    std::shared_ptr<DeviceContext> dc = FindDC(hdc);
    std::shared_ptr<Palette> object = FindAs<Palette>(palette, Kind::Palette);
    if (dc == nullptr || object == nullptr)
        return nullptr;
    return static_cast<HPALETTE>(Swap(dc->palette, object, palette));
}

UINT RealizePalette(HDC hdc)
{
    std::shared_ptr<DeviceContext> dc = FindDC(hdc);
    if (dc == nullptr)
        return GDI_ERROR;
    // A DC that is not a palette device has nothing to realize, which is 0 and not an error;
    // GDI_ERROR is kept for a bad DC or palette handle.
    if (!dc->paletteDevice)
        return 0;
    std::shared_ptr<Palette> palette = FindAs<Palette>(dc->palette, Kind::Palette);
    return palette == nullptr ? GDI_ERROR : static_cast<UINT>(palette->entries.size());
}

UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, LPPALETTEENTRY entries)
{
    std::shared_ptr<Palette> object = FindAs<Palette>(palette, Kind::Palette);
    if (object == nullptr)
        return 0;
    const UINT total = static_cast<UINT>(object->entries.size());
    // Without a buffer the answer is the whole count, whatever `start` and `count` say.
    if (entries == nullptr)
        return total;
    if (start >= total)
        return 0;
    // `start` is below `total` here, so the subtraction cannot wrap, whereas start + count could.
    // With 20 entries, start 18 and count 5, 2 are copied.
    const UINT copied = count < total - start ? count : total - start;
    std::memcpy(entries, object->entries.data() + start, copied * sizeof(PALETTEENTRY));
    return copied;
}
