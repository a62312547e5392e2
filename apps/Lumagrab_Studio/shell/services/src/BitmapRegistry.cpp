// The built-in images of the studio and the registry that hands them out by name.
#include "shell_services/BitmapRegistry.h"

#include <memory>

namespace {

std::unique_ptr<BitmapRegistry> g_registry;

// A question mark on a round blue button.
const char* const g_helpXpm[] = {
    "16 16 3 1",
    ". c None",
    "b c #2060C0",
    "w c #FFFFFF",
    ".....bbbbbb.....",
    "...bbbbbbbbbb...",
    "..bbbbwwwwbbbb..",
    ".bbbbwwbbwwbbbb.",
    ".bbbbwwbbwwbbbb.",
    "bbbbbbbbwwbbbbbb",
    "bbbbbbbwwbbbbbbb",
    "bbbbbbwwbbbbbbbb",
    "bbbbbbwwbbbbbbbb",
    "bbbbbbwwbbbbbbbb",
    "bbbbbbbbbbbbbbbb",
    ".bbbbbwwbbbbbbb.",
    ".bbbbbwwbbbbbbb.",
    "..bbbbbbbbbbbb..",
    "...bbbbbbbbbb...",
    ".....bbbbbb.....",
};

// A small table: the view switch between the normal and the expert parameter view.
const char* const g_tableXpm[] = {
    "16 16 3 1",
    ". c None",
    "k c #404040",
    "w c #FFFFFF",
    "................",
    "kkkkkkkkkkkkkkkk",
    "kwwwwkwwwwkwwwwk",
    "kwwwwkwwwwkwwwwk",
    "kkkkkkkkkkkkkkkk",
    "kwwwwkwwwwkwwwwk",
    "kwwwwkwwwwkwwwwk",
    "kkkkkkkkkkkkkkkk",
    "kwwwwkwwwwkwwwwk",
    "kwwwwkwwwwkwwwwk",
    "kkkkkkkkkkkkkkkk",
    "kwwwwkwwwwkwwwwk",
    "kwwwwkwwwwkwwwwk",
    "kkkkkkkkkkkkkkkk",
    "................",
    "................",
};

// A yellow warning triangle with an exclamation mark.
const char* const g_warningXpm[] = {
    "16 16 3 1",
    ". c None",
    "y c #F0C000",
    "k c #000000",
    ".......yy.......",
    ".......yy.......",
    "......yyyy......",
    "......ykky......",
    ".....yykkyy.....",
    ".....yykkyy.....",
    "....yyykkyyy....",
    "....yyykkyyy....",
    "...yyyykkyyyy...",
    "...yyyykkyyyy...",
    "..yyyyyyyyyyyy..",
    "..yyyyykkyyyyy..",
    ".yyyyyykkyyyyyy.",
    ".yyyyyyyyyyyyyy.",
    "yyyyyyyyyyyyyyyy",
    "yyyyyyyyyyyyyyyy",
};

// The close cross of a caption bar; transparent around the strokes.
const char* const g_closeCrossXpm[] = {
    "9 9 2 1",
    ". c None",
    "k c #000000",
    "kk.....kk",
    "kkk...kkk",
    ".kkk.kkk.",
    "..kkkkk..",
    "...kkk...",
    "..kkkkk..",
    ".kkk.kkk.",
    "kkk...kkk",
    "kk.....kk",
};

// The entry of name, or fallback.
template <typename Image>
const Image& Find(const std::map<std::string, Image>& images, const std::string& name, const Image& fallback)
{
    auto found = images.find(name);
    return found == images.end() ? fallback : found->second;
}

} // namespace

BitmapRegistry::BitmapRegistry()
{
    bitmaps_["help"] = wxBitmap(g_helpXpm);
    bitmaps_["table"] = wxBitmap(g_tableXpm);
    bitmaps_["warning"] = wxBitmap(g_warningXpm);
    bitmaps_["closecross"] = wxBitmap(g_closeCrossXpm);
}

BitmapRegistry& BitmapRegistry::GetInstance()
{
    if (!g_registry)
        g_registry.reset(new BitmapRegistry());
    return *g_registry;
}

void BitmapRegistry::Destroy()
{
    g_registry.reset();
}

const wxBitmap& BitmapRegistry::GetBitmap(const std::string& name)
{
    return Find(GetInstance().bitmaps_, name, wxNullBitmap);
}

const wxIcon& BitmapRegistry::GetIcon(const std::string& name)
{
    return Find(GetInstance().icons_, name, wxNullIcon);
}

void BitmapRegistry::Register(const std::string& name, const wxBitmap& bitmap)
{
    bitmaps_[name] = bitmap;
}

void BitmapRegistry::RegisterIcon(const std::string& name, const wxIcon& icon)
{
    icons_[name] = icon;
}
