// The source setup wizard (stand-in: one dialog choosing board, connector, camera file and,
// for composite boards, colour format).
#pragma once

#include <string>
#include <vector>

#include <wx/choice.h>
#include <wx/dialog.h>

#include "model/SourceDescription.h"

// Stand-in: one page where every choice starts on its first entry, so OK alone gives the
// first board with its first connector and first camera file. The source setup wizard
// work replaces it (source type, camera catalogue, mosaic, standard cameras, pages).
// GUI thread only.
class ChannelCreationWZ : public wxDialog {
public:
    ChannelCreationWZ(
        wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& position = wxDefaultPosition);

    // Shows it modally; true when it ended with OK and a board was chosen, the
    // description then filled.
    bool Run();
    SourceDescription& GetSourceDescription() { return m_description; }

    // Every "*.cam" file under folder and its subfolders, in path order; none for an empty
    // or missing folder.
    static std::vector<std::string> ListCameraFiles(const std::string& folder);

    // The "ColorFormat" value of a camera file's header; empty when it has none.
    static std::string CamFileColorFormat(const std::string& path);

    wxChoice* GetBoardChoice() const { return m_board; }
    wxChoice* GetConnectorChoice() const { return m_connector; }
    wxChoice* GetCameraChoice() const { return m_camera; }
    wxChoice* GetColorFormatChoice() const { return m_colorFormat; }

    // Fills the description from the choices; false without a board.
    bool TransferChoices();

private:
    void OnBoardChosen(wxCommandEvent& event);
    void FillConnectors();
    // A composite board's choice of packed formats, or the camera file's own format.
    void ShowColorFormats();

    wxChoice* m_board = nullptr;
    wxChoice* m_connector = nullptr;
    wxChoice* m_camera = nullptr;
    wxChoice* m_colorFormat = nullptr;
    std::vector<std::string> m_cameraFiles;
    std::vector<std::string> m_packedFormats;
    SourceDescription m_description;
};
