// What a source document holds: the source, its image map and the property sections,
// and the saving and pixel questions of the views (which draw it themselves).
#pragma once

#include "model/Broadcaster.h"
#include "model/IFGSource.h"
#include "model/ImageMap.h"
#include "model/LumagrabObjectRef.h"
#include "model/ProjectSource.h"
#include "model/RoiOverlay.h"

#include "core/Exception.h"

#include <win32/Sync.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A page of the properties dialog: 1 "Source", 2 "Lookup Table", 3 "Shading
// Correction", 4 "White Balance".
struct SourceSection {
    int32_t kind = 0;
    IFGSource* source = nullptr; // not owned
    std::string displayName;
};

// Owns the source, its image map, the white-balance overlay (for a channel with a
// white-balance area) and the source's project entry, whose stores it listens to. The
// lock is the source's own (every source has one from construction); without a source
// the controller keeps one for the map. GUI thread.
class SourceController : public Listener {
public:
    // Marks the project entry opened and listens to it.
    explicit SourceController(
        std::unique_ptr<IFGSource> source, std::unique_ptr<ProjectSource> projectSource = nullptr);
    // Closes the source first, then frees the map, the source and the project entry.
    ~SourceController();
    SourceController(const SourceController&) = delete;
    SourceController& operator=(const SourceController&) = delete;

    void OnChanged(Broadcaster* broadcaster) override;
    // Re-reads the source's image format, gives it to the map and tells the listeners:
    // 0 when the colour format changed, 1 otherwise. A failure is reported as "Could not
    // update color format!" with the driver's error.
    void OnSourceChanged(Broadcaster* broadcaster);

    // The model shows no box: the shell gives the reporter that tells the user. The last
    // update's failure stays readable too (empty after a good one).
    using FailureReporter = std::function<void(const std::string& message, const Corvane::Exception& error)>;
    void SetFailureReporter(FailureReporter reporter) { m_failureReporter = std::move(reporter); }
    const std::string& LastFailure() const { return m_lastFailure; }

    bool SetActive();
    bool SetIdle();
    bool Close();
    // The project entry loses its "state" attribute; then the source closes.
    void Detach();
    bool CanSaveImage();
    bool SaveImage(const std::string& fileName, int32_t plane);
    bool SaveLayoutImages(const std::string& fileName, int32_t displayType);
    std::string GetPixelInfo(int32_t x, int32_t y);
    std::string GetErrorText();
    std::string GetSourceName();
    // "Busy" while the source waits for its first image; else the overlay's cursor for
    // the handle at the point (in image pixels), empty without overlay or off it. Whether
    // the overlay is shown and selected is the view's to weigh.
    std::string GetCursorName(int32_t x, int32_t y);

    // The overlay's operations; without an overlay nothing happens (no tracker).
    // Shows an overlay that a format change hid: the view calls it when a new frame
    // arrives.
    void RefreshOverlay();
    std::unique_ptr<MouseDragTracker> BeginOverlayDrag(int32_t x, int32_t y);
    RoiOverlay* GetOverlay() { return m_overlay.get(); }

    const std::vector<SourceSection>& GetSections() const { return m_sections; }
    ImageMap* GetImageMap() { return m_imageMap.get(); }
    IFGSource* GetSource() { return m_source.get(); }
    ProjectSource* GetProjectSource() { return m_projectSource.get(); }
    CRITICAL_SECTION* GetLock() { return m_lock; }
    Broadcaster& GetListeners() { return m_listeners; }

private:
    Broadcaster m_listeners;
    std::unique_ptr<IFGSource> m_source;
    std::unique_ptr<ProjectSource> m_projectSource;
    std::vector<SourceSection> m_sections;
    // For a controller without source only.
    CRITICAL_SECTION m_ownLock;
    LumagrabObjectRef m_noSurface;
    CRITICAL_SECTION* m_lock;
    std::unique_ptr<ImageMap> m_imageMap;
    std::unique_ptr<RoiOverlay> m_overlay;
    FailureReporter m_failureReporter;
    std::string m_lastFailure;
};
