// Test tables of a board's input and output lines: lookup, answers and "Config" writes.
#include "IoLines.h"

#include <algorithm>
#include <iterator>

#include "Driver.h"
#include "Status.h"

namespace lumagrab {
namespace {

// The functions a user may give a line, in the order of the "Config" items.
constexpr int32_t kInputFunctions[] = { 1, 2, 15 };
// A "Config" item value is a position in this list plus one, so reordering the codes changes what
// a written value selects.
constexpr int32_t kOutputFunctions[] = { 1, 2, 15, 16 };

// Copies the texts, so the table does not depend on the caller's row after SetIoLines returns. A
// null label or connector is stored as "", since a std::string cannot be built from null.
IoLine CopyRow(const LuTestIoLine& row)
{
    IoLine line;
    line.label = row.label != nullptr ? row.label : "";
    line.connector = row.connector != nullptr ? row.connector : "";
    line.function = row.function;
    // A null text is remembered as a flag, because ReadAsText must tell "no text given" from a
    // given one and then falls back to the item's name.
    line.hasFunctionText = row.functionText != nullptr;
    line.functionText = line.hasFunctionText ? row.functionText : "";
    line.configurable = row.configurable != 0;
    return line;
}

} // namespace

// Expects the parameter id without its element bits: Lookup masks them off, the other callers pass
// def.id.
LineSide SideOfLineParam(uint32_t base)
{
    switch (base) {
    case LU_PARAM_INPUT_CONFIG:
    case LU_PARAM_INPUT_FUNCTION:
    case LU_PARAM_INPUT_STATE:
    case LU_PARAM_INPUT_STYLE:
    case LU_PARAM_INPUT_LABEL:
        return LineSide::Inputs;
    case LU_PARAM_OUTPUT_CONFIG:
    case LU_PARAM_OUTPUT_FUNCTION:
    case LU_PARAM_OUTPUT_STATE:
    case LU_PARAM_OUTPUT_STYLE:
    case LU_PARAM_OUTPUT_LABEL:
    case LU_PARAM_SET_SIGNAL:
    case LU_PARAM_RESET_SIGNAL:
        return LineSide::Outputs;
    case LU_PARAM_LINE_CONNECTOR:
        return LineSide::Both;
    // None sends Lookup on to the ordinary catalogue search, even on a board with a line table.
    default:
        return LineSide::None;
    }
}

// The value counts from 1 and is held within the list. For outputs 4 gives index 3, code 16; for
// inputs 4 is held at index 2, code 15; 0 gives code 1 on either side.
int32_t ConfiguredFunction(LineSide side, int32_t config)
{
    const bool inputs = side == LineSide::Inputs;
    const int32_t* first = inputs ? std::begin(kInputFunctions) : std::begin(kOutputFunctions);
    const size_t count = inputs ? std::size(kInputFunctions) : std::size(kOutputFunctions);
    // Widened to 64 bits before the subtraction, which would overflow for the smallest 32-bit
    // value.
    const size_t index
        = std::clamp<int64_t>(static_cast<int64_t>(config) - 1, 0, static_cast<int64_t>(count) - 1);
    return first[index];
}

// Replaces the board's whole table. The checks come before the first change, so a refused call
// leaves the earlier table in force.
LUSTATUS Driver::SetIoLines(LUHANDLE handle, const LuTestIoLine* inputs, uint32_t inputCount,
    const LuTestIoLine* outputs, uint32_t outputCount)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Target target;
    if (LUSTATUS status = Resolve(handle, target); status != LU_OK)
        return status;
    // This must come before boardKind is read: the configuration and surfaces resolve with a null
    // boardKind.
    if (target.board == nullptr)
        return Refuse(LU_ERR_NOT_SUPPORTED, FormatBounded("object 0x%08X is no board", handle));
    if ((target.boardKind->bit & kColourCameras) == 0)
        return Refuse(
            LU_ERR_NOT_SUPPORTED, FormatBounded("a %s board has no I/O lines", target.boardKind->family));
    if (inputCount > LU_TEST_MAX_IO_LINES || outputCount > LU_TEST_MAX_IO_LINES)
        return Refuse(LU_ERR_OUT_OF_RANGE,
            FormatBounded("a board has at most %u lines a direction", LU_TEST_MAX_IO_LINES));
    if ((inputs == nullptr && inputCount > 0) || (outputs == nullptr && outputCount > 0))
        return Refuse(LU_ERR_NULL_POINTER, "a line table is null");
    // Two counts of zero still make a table that is set: the board then has no lines at all,
    // rather than the catalogue's.
    IoLineTable table;
    table.set = true;
    for (uint32_t i = 0; i < inputCount; ++i)
        table.inputs.push_back(CopyRow(inputs[i]));
    for (uint32_t i = 0; i < outputCount; ++i)
        table.outputs.push_back(CopyRow(outputs[i]));
    target.board->ioLines = std::move(table);
    return LU_OK;
}

// A default table has `set` false, so lookups go back to the catalogue's lines. Values already
// written to the boards' stores stay.
void Driver::ClearIoLines()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (const auto& board : boards_)
        board->ioLines = IoLineTable();
}

// Null means that the table does not answer: no board, no table set, element 0, or an element past
// the end. Elements count from 1. The pointer goes into the table's vector, so it must not be used
// after the table is replaced.
IoLine* Driver::TableLine(const Target& target, LineSide side, uint32_t element) const
{
    if (target.board == nullptr || !target.board->ioLines.set || element == 0)
        return nullptr;
    IoLineTable& table = target.board->ioLines;
    // The connector of a number is the input's while there is such an input, else the output's.
    // With 2 inputs and 5 outputs, element 2 reads inputs[1] and element 3 reads outputs[2].
    if (side == LineSide::Both)
        side = element <= table.inputs.size() ? LineSide::Inputs : LineSide::Outputs;
    std::vector<IoLine>& lines = side == LineSide::Inputs ? table.inputs : table.outputs;
    return element <= lines.size() ? &lines[element - 1] : nullptr;
}

// Stands in for Lookup's catalogue search when a table is set: the catalogue supplies the row, the
// table the number of lines. `def` stays null on a refusal, which GetInfo relies on.
LUSTATUS Driver::LookupLine(
    Target& target, uint32_t id, LineSide side, const ParamDef*& def, uint32_t& element)
{
    const uint32_t base = id & ~kElementMask;
    const uint32_t index = id & kElementMask;
    const IoLineTable& table = target.board->ioLines;
    // For the connector the longer list counts, matching the way TableLine moves from inputs to
    // outputs.
    const size_t count = side == LineSide::Inputs ? table.inputs.size()
        : side == LineSide::Outputs               ? table.outputs.size()
                                                  : std::max(table.inputs.size(), table.outputs.size());
    uint32_t first = 0;
    LUSTATUS refusal = LU_OK;
    const ParamDef* row = FindParam(target.kind, base + 1, &first, &refusal);
    def = nullptr;
    if (row == nullptr || index == 0)
        return Refuse(
            LU_ERR_NOT_FOUND, FormatBounded("object 0x%08X has no parameter 0x%X", target.handle, id));
    if (index > count)
        return Refuse(LU_ERR_PAST_END,
            FormatBounded("board 0x%08X has no %s of line %u", target.handle, row->name, index));
    def = row;
    element = index;
    return LU_OK;
}

// The table's function code wins; without a table line the value comes from the store or the
// catalogue's default.
LUSTATUS Driver::ReadLineFunction(
    Driver& driver, Target& target, const ParamDef& def, uint32_t element, Value& value)
{
    if (const IoLine* line = driver.TableLine(target, SideOfLineParam(def.id), element); line != nullptr) {
        value.i = line->function;
        return LU_OK;
    }
    value = driver.StoredOrDefault(target, def, element);
    return LU_OK;
}

// Keeps the "Config" value itself in the store and carries its effect into the table, so the next
// ReadLineFunction sees it. Writing 4 to an output makes its function 16.
LUSTATUS Driver::WriteLineConfig(
    Driver& driver, Target& target, const ParamDef& def, uint32_t element, const Value& value)
{
    (*driver.StoreOf(target))[def.id + element] = value;
    const LineSide side = SideOfLineParam(def.id);
    if (IoLine* line = driver.TableLine(target, side, element); line != nullptr) {
        line->function = ConfiguredFunction(side, value.i);
        // The text belonged to the function before this write; if it were kept, ReadAsText would
        // go on returning it.
        line->hasFunctionText = false;
        line->functionText.clear();
    }
    return LU_OK;
}

} // namespace lumagrab
