// The studio's built-in images by name: a lazily made singleton, freed at exit.
#pragma once

#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/icon.h>

class BitmapRegistry {
public:
    // The registry, filled with the built-in images on the first call. GUI thread only.
    static BitmapRegistry& GetInstance();
    static void DestroyInstance();

    // The first bitmap registered under name, letter case ignored; an unknown name
    // answers the toolkit's null bitmap.
    static const wxBitmap& GetBitmap(const std::string& name);
    // The icon of that name ("ApplicationIcon"); null otherwise.
    static const wxIcon& GetIcon(const std::string& name);
    // The larger pictures the shell shows outside the registry's list ("Splashscreen",
    // "MainframeLogo", "ChildframeLogo", "AboutBox", "ApplicationIcon", and the source
    // wizard's "SourceWizardLeft" and "SourceWizardTop"); null otherwise.
    static const wxBitmap& GetResource(const std::string& name);

    // Appends an entry; an earlier entry of the same name keeps answering lookups.
    void Add(const std::string& name, const wxBitmap& bitmap);
    // The registered names in registration order.
    std::vector<std::string> Names() const;

private:
    struct Entry {
        std::string name;
        wxBitmap bitmap;
    };

    BitmapRegistry();
    void RegisterAll();
    static const wxBitmap& Find(const std::vector<Entry>& entries, const std::string& name);

    std::vector<Entry> bitmaps_;
    std::vector<Entry> resources_;
    wxIcon applicationIcon_;
};
