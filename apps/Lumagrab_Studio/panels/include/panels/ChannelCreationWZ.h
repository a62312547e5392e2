// The source setup wizard: leads the user through one new source's description (kind,
// camera file, colour format, board, topology, connector, mosaic). It only fills the
// description; the caller makes the source from it when the wizard finished.
#pragma once

#include <cstdint>
#include <string>

#include <wx/wizard.h>

#include "model/CameraFileCatalog.h"
#include "model/SourceDescription.h"

class SourceTypePage;
class CameraSelectionPage;
class CameraConfigurationPage;
class BoardSelectionPage;
class StdCameraSelectionPage;

// Pages and links, created once:
//
//   SourceTypePage -> CameraSelectionPage -> CameraConfigurationPage -> BoardSelectionPage
//                  \-> StdCameraSelectionPage -----------------------/
//
// The source-type page's next page and the board page's previous one follow the source
// kind (1 and 2 the camera pages, 3 the standard camera page). The finished flag is set
// only by the board page's Finish; Cancel leaves it false and saves nothing. GUI thread.
class ChannelCreationWZ : public wxWizard {
    wxDECLARE_CLASS(ChannelCreationWZ);

public:
    ChannelCreationWZ(
        wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& position = wxDefaultPosition);

    // Runs the wizard modally from its first page; false when it has none. Its result
    // is not the user's answer: read IsFinished.
    bool Run();

    int32_t GetSourceKind() const { return m_sourceKind; }
    void SetSourceKind(int32_t kind) { m_sourceKind = kind; }
    int32_t GetSelectedCamera() const { return m_selectedCamera; }
    void SetSelectedCamera(int32_t index) { m_selectedCamera = index; }
    int32_t GetSelectedConfiguration() const { return m_selectedConfiguration; }
    void SetSelectedConfiguration(int32_t index) { m_selectedConfiguration = index; }
    const CameraModelList& GetCameraList() const { return m_cameras; }
    // The selected model; null without one.
    const CameraModel* GetSelectedModel() const { return m_cameras.Item(m_selectedCamera); }
    SourceDescription& GetSourceDescription() { return m_description; }
    bool IsFinished() const { return m_finished; }
    void SetFinished(bool finished) { m_finished = finished; }
    const std::string& GetCameraFolder() const { return m_cameraFolder; }
    void SetCameraFolder(const std::string& folder) { m_cameraFolder = folder; }

    void SetConnector(const std::string& text) { m_description.SetConnector(text); }
    void SetColorFormat(const std::string& text) { m_description.SetColorFormat(text); }
    void SetCamFile(const std::string& text) { m_description.SetCamFile(text); }

    // The catalogue of the camera folder for the source kind, afresh; no camera selected.
    void RescanCameras();
    // Queues one click of the forward (Next or Finish) button when more than 500 ms
    // passed since the last one it queued (or since the wizard was made), so that one
    // double-click advances one page.
    void AdvanceOnActivation();
    // The camera folder into "CameraFolderPath".
    void SaveCameraFolder();
    // Enables or disables the forward (Next or Finish) button.
    void EnableForward(bool enable);

    // "SourceWizardLeft" and "SourceWizardTop"; the null bitmap for other names.
    static wxBitmap GetBitmapResource(const wxString& name);

    SourceTypePage* GetSourceTypePage() const { return m_sourceTypePage; }
    CameraSelectionPage* GetCameraSelectionPage() const { return m_cameraSelectionPage; }
    CameraConfigurationPage* GetCameraConfigurationPage() const { return m_cameraConfigurationPage; }
    BoardSelectionPage* GetBoardSelectionPage() const { return m_boardSelectionPage; }
    StdCameraSelectionPage* GetStdCameraSelectionPage() const { return m_stdCameraSelectionPage; }

private:
    void CreateControls();
    // F1 on a page arrives as the help command: it does what the Help button does.
    void OnHelpCommand(wxCommandEvent& event);

    SourceTypePage* m_sourceTypePage = nullptr;
    CameraSelectionPage* m_cameraSelectionPage = nullptr;
    CameraConfigurationPage* m_cameraConfigurationPage = nullptr;
    BoardSelectionPage* m_boardSelectionPage = nullptr;
    StdCameraSelectionPage* m_stdCameraSelectionPage = nullptr;

    int32_t m_sourceKind = 1;
    int32_t m_selectedCamera = -1;
    int32_t m_selectedConfiguration = 0;
    SourceDescription m_description;
    bool m_finished = false;
    CameraModelList m_cameras;
    std::string m_cameraFolder;
    // When the activation stopwatch last started, on the platform's clock (ns).
    int64_t m_stopwatchStart = 0;
};
