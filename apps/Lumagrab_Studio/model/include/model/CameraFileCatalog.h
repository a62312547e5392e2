// The camera-file catalogue: the "*.cam" files of a folder tree that suit a board family,
// read only as far as their four header lines, as camera models (by manufacturer, then
// model) each with its configurations (one per file, by path). Nothing is cached and no
// file is written; GUI thread, synchronous.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One camera file: the configuration name of its header and its path.
class CameraConfiguration {
public:
    CameraConfiguration() = default;
    CameraConfiguration(std::string name, std::string path);

    const std::string& GetName() const { return m_name; }
    const std::string& GetPath() const { return m_path; }
    void SetName(const std::string& name) { m_name = name; }
    void SetPath(const std::string& path) { m_path = path; }

private:
    std::string m_name;
    std::string m_path;
};

using CameraConfigurationList = std::vector<CameraConfiguration>;

// One camera model of one manufacturer with its configurations, kept in ascending path
// order without regard to letter case.
class CameraModel {
public:
    const std::string& GetManufacturer() const { return m_manufacturer; }
    const std::string& GetCamera() const { return m_camera; }
    int32_t GetFamily() const { return m_family; }
    const CameraConfigurationList& GetConfigurations() const { return m_configurations; }
    void SetManufacturer(const std::string& manufacturer) { m_manufacturer = manufacturer; }
    void SetCamera(const std::string& camera) { m_camera = camera; }
    void SetFamily(int32_t family) { m_family = family; }

    void AddConfiguration(const std::string& name, const std::string& path);
    // Before the first configuration whose path is not smaller, else at the end.
    void InsertConfiguration(const CameraConfiguration& configuration);
    // Empty texts, no configuration, family 0.
    void Reset();

private:
    std::string m_manufacturer;
    std::string m_camera;
    CameraConfigurationList m_configurations;
    int32_t m_family = 0;
};

// The catalogue: models ordered by manufacturer, then camera, without regard to letter
// case. Copies are deep.
class CameraModelList {
public:
    int32_t GetCount() const { return static_cast<int32_t>(m_models.size()); }
    // Null for an index outside the list (negative ones included).
    const CameraModel* Item(int32_t index) const;
    CameraModel* Item(int32_t index);
    void Insert(int32_t index, const CameraModel& model);
    void Append(const CameraModel& model);

private:
    std::vector<CameraModel> m_models;
};

class CameraFileCatalog {
public:
    // The models of every "*.cam" file (any letter case) in the folder and the folders
    // below it that suits the family (1 Quarn, 2 Ferrox, 3 composite video, other values
    // no filter). Hidden files and folders are left out; a folder reached again through a
    // link is not scanned twice. Never fails: a missing or unreadable folder, or an empty
    // folder text, gives an empty list; an unexpected error keeps what was gathered.
    // Files are visited in the byte order of their paths.
    static CameraModelList Scan(const std::string& folder, int32_t family);
    // Merges one parsed model: its first configuration joins a model of the same
    // manufacturer and camera (letter case ignored; the existing spelling stays), else a
    // copy is inserted in order.
    static void Add(CameraModelList& list, const CameraModel& model);
};

// Fills the model (manufacturer, camera, family, one configuration) from the file's
// header; true when all four header lines were read and the family test passed. False for
// a file that is not a regular file or cannot be opened, has no "; Camera Manufacturer:"
// line, or ends inside its header.
bool ParseCameraFileHeader(CameraModel& model, const std::string& path, int32_t family);
// Whether a file whose fourth header line names `familyText` suits the family.
bool IsCameraFileForFamily(int32_t family, const std::string& familyText);

// One line ending at LF, CR or CRLF, without its end. Reaching the end of the file first
// (text without a line end included) throws Tools::Exception "End of file reached.".
std::string ReadHeaderLine(std::FILE* file);
// The text after the line's first ':' without white space at either end; empty without ':'.
std::string HeaderLineValue(const std::string& line);
// Key and value around the first ':', each stripped of spaces, tabs, CR and LF; false
// (both empty) without ':'.
bool SplitHeaderKeyValue(const std::string& line, std::string& key, std::string& value);
// The text without the characters of `set` at either end.
std::string TrimCharacters(const std::string& text, const std::string& set);
// <0, 0, >0 comparing byte by byte after lower-casing (C locale); a prefix sorts first.
int CompareLowerCase(const std::string& a, const std::string& b);
