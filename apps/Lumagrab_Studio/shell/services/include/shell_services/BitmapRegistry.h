// The studio's built-in images by name: a lazily made singleton, freed at exit.
#pragma once

#include <map>
#include <string>

#include <wx/bitmap.h>
#include <wx/icon.h>

class BitmapRegistry {
public:
    // The registry, filled with the built-in images on the first call. GUI thread only.
    static BitmapRegistry& GetInstance();
    static void Destroy();

    // The bitmap of that name; an unknown name answers the toolkit's null bitmap.
    static const wxBitmap& GetBitmap(const std::string& name);
    // The icon of that name ("ApplicationIcon" once the shell registers it); null otherwise.
    static const wxIcon& GetIcon(const std::string& name);

    void Register(const std::string& name, const wxBitmap& bitmap);
    void RegisterIcon(const std::string& name, const wxIcon& icon);

private:
    BitmapRegistry();

    std::map<std::string, wxBitmap> bitmaps_;
    std::map<std::string, wxIcon> icons_;
};
