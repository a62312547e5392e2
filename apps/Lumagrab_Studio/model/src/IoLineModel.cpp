// The scan of a board's I/O lines and the texts and locks of each line.
#include "model/IoLineModel.h"

#include "driverapi/Board.h"
#include "driverapi/Exception.h"

#include "Lumagrab/LumagrabParams.h"

#include <algorithm>
#include <iterator>

namespace {

// Function codes with which the user may configure a line.
constexpr int32_t kConfigurableInputs[] = { 1, 2, 15 };
// Code 16 is on this list alone: it leaves an output open to the user but locks an input.
constexpr int32_t kConfigurableOutputs[] = { 1, 2, 15, 16 };

uint32_t Id(uint32_t base, int32_t line)
{
    return base + static_cast<uint32_t>(line);
}

} // namespace

IoLineGroup::IoLineGroup(std::string connector, bool input, const IoLineModel& model)
    : m_connector(std::move(connector))
    , m_input(input)
    , m_model(model)
{
}

// Asks the board on each call, so the answer follows a function changed since the scan. A line is
// locked unless its code is on the list for the group's direction.
bool IoLineGroup::IsLineLocked(int32_t line) const
{
    int32_t code = 0;
    try {
        m_model.GetBoard().GetParamInt(Id(IoLineModel::FunctionBase(m_input), line), code);
    } catch (const Corvane::Lumagrab::Exception&) {
        // A line whose function cannot be read is treated as locked.
        return true;
    }
    const int32_t* first = m_input ? std::begin(kConfigurableInputs) : std::begin(kConfigurableOutputs);
    const int32_t* end = m_input ? std::end(kConfigurableInputs) : std::end(kConfigurableOutputs);
    return std::find(first, end, code) == end;
}

// Turns a driver error into an empty string, so the label, function and state getters built on it
// do not let driver exceptions out.
std::string IoLineGroup::ReadText(uint32_t id) const
{
    try {
        return m_model.GetBoard().GetParamString(id);
    } catch (const Corvane::Lumagrab::Exception&) {
        return std::string();
    }
}

std::string IoLineGroup::GetLabel(int32_t line) const
{
    return ReadText(Id(IoLineModel::LabelBase(m_input), line));
}

std::string IoLineGroup::GetFunction(int32_t line) const
{
    return ReadText(Id(IoLineModel::FunctionBase(m_input), line));
}

std::string IoLineGroup::GetState(int32_t line) const
{
    return ReadText(Id(IoLineModel::StateBase(m_input), line));
}

// Tests only for the opposite direction's text, so an input whose function cannot be read gives ""
// and still counts as used.
bool IoLineGroup::IsUsedAsInput(int32_t line) const
{
    return m_input && GetFunction(line) != "OUTPUT";
}

bool IoLineGroup::IsUsedAsOutput(int32_t line) const
{
    return !m_input && GetFunction(line) != "INPUT";
}

IoLineModel::IoLineModel(int32_t boardPosition, bool input)
    : m_board(Corvane::Lumagrab::BoardCollection::GetInstance().GetBoard(boardPosition), false)
    , m_input(input)
{
    Build();
}

IoLineModel::~IoLineModel()
{
    // The groups read through this model's board, so they go before it is released.
    m_groups.clear();
    m_board.Release();
}

uint32_t IoLineModel::LabelBase(bool input)
{
    return input ? LU_PARAM_INPUT_LABEL : LU_PARAM_OUTPUT_LABEL;
}

uint32_t IoLineModel::FunctionBase(bool input)
{
    return input ? LU_PARAM_INPUT_FUNCTION : LU_PARAM_OUTPUT_FUNCTION;
}

uint32_t IoLineModel::StateBase(bool input)
{
    return input ? LU_PARAM_INPUT_STATE : LU_PARAM_OUTPUT_STATE;
}

bool IoLineModel::HasSetSignal() const
{
    try {
        int32_t value = 0;
        m_board.GetParamInt(Id(LU_PARAM_SET_SIGNAL, 1), value);
        return true;
    } catch (const Corvane::Lumagrab::Exception&) {
        return false;
    }
}

// Walks the lines upwards from 1, so the groups come out in order of their first line and each
// receives its lines in ascending order.
void IoLineModel::Build()
{
    m_groups.clear();
    const int32_t absent = m_input ? AbsentInput : AbsentOutput;
    // Line n is parameter base + n: past MaxLine the number would run into the next
    // parameter's id, so even a board that answers every line ends there.
    for (int32_t n = 1; n <= MaxLine; ++n) {
        std::string label;
        int32_t code = 0;
        try {
            label = m_board.GetParamString(Id(LabelBase(m_input), n));
            m_board.GetParamInt(Id(FunctionBase(m_input), n), code);
        } catch (const Corvane::Lumagrab::Exception&) {
            break;
        }
        // An unlabelled or absent line is only skipped. The scan goes on, so line numbers within a
        // group may have gaps.
        if (!label.empty() && code != absent)
            AddLine(n);
    }
}

void IoLineModel::AddLine(int32_t line)
{
    std::string connector;
    try {
        connector = m_board.GetParamString(Id(LU_PARAM_LINE_CONNECTOR, line));
    } catch (const Corvane::Lumagrab::Exception&) {
        // Without a connector name there is no group to put the line in. It is left out, and Build
        // carries on with the next one.
        return;
    }
    // The connector text is the group's key, compared exactly, so each connector gets one group.
    for (const auto& group : m_groups) {
        if (group->GetConnector() == connector) {
            group->AddLine(line);
            return;
        }
    }
    // The group is handed this model and uses it for later reads, so it must not outlive the
    // model.
    m_groups.push_back(std::make_unique<IoLineGroup>(connector, m_input, *this));
    m_groups.back()->AddLine(line);
}
