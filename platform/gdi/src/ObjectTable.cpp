// The process-wide table of drawing objects and the stock objects it starts with.
#include <cstdio>

#include "GdiObjects.h"

namespace gdi::internal {

namespace {

// The twenty static colours of the default palette.
constexpr PALETTEENTRY kDefaultPaletteColours[20] = {
    { 0, 0, 0, 0 },
    { 128, 0, 0, 0 },
    { 0, 128, 0, 0 },
    { 128, 128, 0, 0 },
    { 0, 0, 128, 0 },
    { 128, 0, 128, 0 },
    { 0, 128, 128, 0 },
    { 192, 192, 192, 0 },
    { 192, 220, 192, 0 },
    { 166, 202, 240, 0 },
    { 255, 251, 240, 0 },
    { 160, 160, 164, 0 },
    { 128, 128, 128, 0 },
    { 255, 0, 0, 0 },
    { 0, 255, 0, 0 },
    { 255, 255, 0, 0 },
    { 0, 0, 255, 0 },
    { 255, 0, 255, 0 },
    { 0, 255, 255, 0 },
    { 255, 255, 255, 0 },
};

} // namespace

// Registers the seven objects every process starts with, so the first handle is 0x10010
// (WHITE_BRUSH) and the last 0x10070 (the default bitmap). It calls Add on itself and must not go
// through Table(): that function's static is still being initialised while this runs. m_stock is
// filled here and nowhere else.
ObjectTable::ObjectTable()
{
    auto addStock = [this](int index, std::shared_ptr<Object> object) {
        object->stock = true;
        const HGDIOBJ handle = Add(std::move(object));
        // A negative index keeps the object out of m_stock, so Stock cannot hand it out; it is
        // still stock, and Remove refuses it.
        if (index >= 0)
            m_stock[index] = handle;
        return handle;
    };
    auto white = std::make_shared<Brush>();
    white->color = 0x00FFFFFF;
    addStock(WHITE_BRUSH, white);
    auto hollow = std::make_shared<Brush>();
    hollow->hollow = true;
    addStock(NULL_BRUSH, hollow);
    auto black = std::make_shared<Pen>();
    black->log = { PS_SOLID, { 0, 0 }, 0 };
    addStock(BLACK_PEN, black);
    auto nullPen = std::make_shared<Pen>();
    nullPen->log = { PS_NULL, { 0, 0 }, 0 };
    addStock(NULL_PEN, nullPen);
    auto system = std::make_shared<Font>();
    system->face = "Sans";
    system->weight = FW_BOLD;
    addStock(SYSTEM_FONT, system);
    auto palette = std::make_shared<Palette>();
    palette->entries.assign(std::begin(kDefaultPaletteColours), std::end(kDefaultPaletteColours));
    addStock(DEFAULT_PALETTE, palette);
    // A new memory DC holds a 1 x 1 monochrome bitmap; it can be selected anywhere.
    auto mono = std::make_shared<Bitmap>();
    mono->info.resize(sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD));
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(mono->info.data());
    *header = { sizeof(BITMAPINFOHEADER), 1, 1, 1, 1, BI_RGB, 0, 0, 0, 2, 0 };
    // Entry 0 stays black from the zeroing resize, and entry 1 becomes white.
    auto* colours = reinterpret_cast<RGBQUAD*>(mono->info.data() + sizeof(BITMAPINFOHEADER));
    colours[1] = { 255, 255, 255, 0 };
    // One row of one 1-bit pixel, padded to 4 bytes. The zeroed bits select entry 0, so the pixel
    // is black.
    mono->size = 4;
    mono->bits.reset(new uint8_t[4]());
    m_defaultBitmap = addStock(-1, mono);
}

HGDIOBJ ObjectTable::Add(std::shared_ptr<Object> object)
{
    std::lock_guard lock(m_mutex);
    m_next += 0x10;
    m_objects.emplace(m_next, std::move(object));
    return reinterpret_cast<HGDIOBJ>(m_next);
}

std::shared_ptr<Object> ObjectTable::Find(HGDIOBJ handle) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == m_objects.end() ? nullptr : it->second;
}

// The removed object dies here unless another caller still holds a pointer from Find; then it
// lives until that pointer goes.
bool ObjectTable::Remove(HGDIOBJ handle, Kind kind)
{
    std::shared_ptr<Object> removed;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == m_objects.end() || it->second->stock || it->second->selections.load() > 0)
            return false;
        // `kind` separates DCs from everything else and no more: Kind::Pen also removes a brush or
        // a font, but a DC's handle is refused, and Kind::DC removes nothing but DCs.
        if ((kind == Kind::DC) != (it->second->kind == Kind::DC))
            return false;
        removed = std::move(it->second);
        m_objects.erase(it);
    }
    // Destroyed outside the lock: a DC gives back what it holds selected.
    removed.reset();
    return true;
}

size_t ObjectTable::LiveCount() const
{
    std::lock_guard lock(m_mutex);
    size_t count = 0;
    for (const auto& entry : m_objects)
        count += entry.second->stock ? 0 : 1;
    return count;
}

// Reads without the lock, since m_stock does not change after construction. An index that was not
// registered gives null.
HGDIOBJ ObjectTable::Stock(int index) const
{
    const auto it = m_stock.find(index);
    return it == m_stock.end() ? nullptr : it->second;
}

ObjectTable& Table()
{
    // The language runs this initialisation once, even when several threads make the first call
    // together.
    static ObjectTable* const g_table = new ObjectTable;
    return *g_table;
}

void Unsupported(const char* function, const char* what)
{
    // For example "gdi: CreatePen: not offered: this pen style".
    std::fprintf(stderr, "gdi: %s: not offered: %s\n", function, what);
}

} // namespace gdi::internal
