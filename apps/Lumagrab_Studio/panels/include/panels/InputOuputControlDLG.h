// The "Input / Output Control" window: a board's input and output lines.
#pragma once

#include "model/Broadcaster.h"
#include "widgets/TickerClient.h"

#include <wx/dialog.h>

#include <memory>

class InputOutputPanel;
class IoLineModel;
class wxButton;
class wxCheckBox;
class wxComboBox;

// A modeless singleton owned by its parent (the main frame): a board choice, the board's
// input and output lines (an InputOutputPanel over an IoLineModel each), "Refresh" and
// "Automatic" (a refresh every tick of the one-second ticker while shown). GUI thread
// only; no exception leaves a handler.
class InputOuputControlDLG : public wxDialog, public TickerClient {
public:
    // Creates it on the first call (a null parent then throws the studio exception);
    // later calls return it whatever parent they give.
    static InputOuputControlDLG* GetInstance(wxWindow* parent);
    // Destroys the window and forgets it.
    static void DestroyInstance();
    // (IsShown of the shell: the window's own IsShown takes that name.)
    static bool IsInstanceShown();

    ~InputOuputControlDLG() override;

    // Both panels' Refresh with the source, while the instance exists and is shown.
    void RefreshPanels(Broadcaster* source);
    // Empties both panels, then makes the models of the chosen board and shows them. A
    // board the driver refuses is told in a box with the driver's text.
    void Rebuild();
    void OnTick() override;

    wxComboBox* GetBoardChoice() const { return m_boards; }
    wxButton* GetRefreshButton() const { return m_refresh; }
    wxCheckBox* GetAutomatic() const { return m_automatic; }
    InputOutputPanel* GetInputPanel() const { return m_inputPanel; }
    InputOutputPanel* GetOutputPanel() const { return m_outputPanel; }

    static constexpr int DialogId = 10000;
    static constexpr int InputPanelId = 10001;
    static constexpr int OutputPanelId = 10002;
    static constexpr int AutomaticId = 10003;
    static constexpr int RefreshId = 10004;
    static constexpr int BoardChoiceId = 10005;

private:
    class ChangeListener : public Listener {
    public:
        explicit ChangeListener(InputOuputControlDLG& owner)
            : m_owner(owner)
        {
        }
        void OnChanged(Broadcaster* broadcaster) override { m_owner.RefreshPanels(broadcaster); }

    private:
        InputOuputControlDLG& m_owner;
    };

    explicit InputOuputControlDLG(wxWindow* parent);
    void CreateControls();
    void FillBoards();
    void EmptyPanels();

    wxComboBox* m_boards = nullptr;
    wxButton* m_refresh = nullptr;
    wxCheckBox* m_automatic = nullptr;
    InputOutputPanel* m_inputPanel = nullptr;
    InputOutputPanel* m_outputPanel = nullptr;
    std::unique_ptr<IoLineModel> m_inputModel;
    std::unique_ptr<IoLineModel> m_outputModel;
    ChangeListener m_listener { *this };
    bool m_ticking = false;

    wxDECLARE_DYNAMIC_CLASS_NO_COPY(InputOuputControlDLG);

public:
    // For the toolkit's creation by name only.
    InputOuputControlDLG() = default;
};
