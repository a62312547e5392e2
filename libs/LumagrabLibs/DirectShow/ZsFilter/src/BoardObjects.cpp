// CBoard and CEnumBoards.
#include <ZsFilter/BoardObjects.h>

#include <new>
#include <string>
#include <vector>

#include <Lumagrab/Lumagrab.h>
#include <ZsFilter/BoardList.h>
#include <win32/Text.h>

namespace zsfilter {

namespace {

// The text must be non-null and terminated; the public methods check for null before they call
// this.
std::string Narrow(const WCHAR* text)
{
    return win32::Utf16ToUtf8(text);
}

// Copies the driver's text, as UTF-16 with its terminator, into buffer (size wide
// characters). UTF-16 never needs more units than UTF-8 has bytes, so what fitted the
// narrow buffer fits.
void CopyWide(const char* text, WCHAR* buffer, int size)
{
    const std::u16string wide = win32::Utf8ToUtf16(text);
    // The size must be at least 1: with 0 the subtraction would wrap to the largest size_t and the
    // terminator would land outside the buffer. Longer text is cut, so size 4 and "abcdef" give
    // "abc" and the terminator.
    const size_t length = std::min(wide.size(), static_cast<size_t>(size) - 1);
    std::copy(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(length), buffer);
    buffer[length] = 0;
}

HRESULT Result(LUSTATUS status)
{
    return status == 0 ? S_OK : DriverErrorResult(status);
}

} // namespace

// Driver statuses are negative, so subtracting one moves the code up from 0x4000: status -1 gives
// 0x4001 and the result 0x80044001. Status 0 must not come here, as it would turn into a failure;
// Result filters it out.
HRESULT DriverErrorResult(int32_t status)
{
    return static_cast<HRESULT>(0x80040000u | static_cast<uint32_t>(0x4000 - status));
}

// GetFilterBoard throws a driver exception when k lies outside the filter's list, so no CBoard
// exists for such an index. Whoever creates one has to catch it.
CBoard::CBoard(int32_t k)
    : index_(k)
    , board_(GetFilterBoard(k))
{
}

HRESULT CBoard::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ILUBoard)) {
        *object = static_cast<ILUBoard*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CBoard::AddRef()
{
    return ++references_;
}

ULONG CBoard::Release()
{
    // The count is kept in a local because the member is gone once the object has deleted itself.
    const ULONG left = --references_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT CBoard::GetParamFloat(int id, double* value)
{
    if (!value)
        return E_POINTER;
    return Result(LuGetParamFloat(Handle(), static_cast<uint32_t>(id), value));
}

HRESULT CBoard::GetParamInt(int id, int* value)
{
    if (!value)
        return E_POINTER;
    return Result(LuGetParamInt(Handle(), static_cast<uint32_t>(id), value));
}

HRESULT CBoard::GetParamStr(int id, WCHAR* buffer, int size)
{
    if (!buffer)
        return E_POINTER;
    if (size < 0)
        return E_INVALIDARG;
    // The block has one zero byte more than the driver is told about, so the text is terminated
    // even if the driver fills all of its share. For size 8 that is 9 bytes, of which the driver
    // may use 8.
    std::vector<char> narrow(static_cast<size_t>(size) + 1, '\0');
    const LUSTATUS status
        = LuGetParamStr(Handle(), static_cast<uint32_t>(id), narrow.data(), static_cast<uint32_t>(size));
    // On failure the caller's buffer stays as it was.
    if (status != 0)
        return DriverErrorResult(status);
    // A size of 0 still reports the driver's status, but there is no room even for the terminator,
    // so nothing is copied.
    if (size > 0)
        CopyWide(narrow.data(), buffer, size);
    return S_OK;
}

HRESULT CBoard::GetParamNmFloat(const WCHAR* name, double* value)
{
    if (!name || !value)
        return E_POINTER;
    // The converted name is a temporary that lives until the end of the full expression, which
    // covers the driver call. Its c_str() pointer must not be stored for later use.
    return Result(LuGetParamNmFloat(Handle(), Narrow(name).c_str(), value));
}

HRESULT CBoard::GetParamNmInt(const WCHAR* name, int* value)
{
    if (!name || !value)
        return E_POINTER;
    return Result(LuGetParamNmInt(Handle(), Narrow(name).c_str(), value));
}

HRESULT CBoard::GetParamNmStr(const WCHAR* name, WCHAR* buffer, int size)
{
    if (!name || !buffer)
        return E_POINTER;
    if (size < 0)
        return E_INVALIDARG;
    std::vector<char> narrow(static_cast<size_t>(size) + 1, '\0');
    const LUSTATUS status
        = LuGetParamNmStr(Handle(), Narrow(name).c_str(), narrow.data(), static_cast<uint32_t>(size));
    if (status != 0)
        return DriverErrorResult(status);
    if (size > 0)
        CopyWide(narrow.data(), buffer, size);
    return S_OK;
}

HRESULT CBoard::SetParamFloat(int id, double value)
{
    return Result(LuSetParamFloat(Handle(), static_cast<uint32_t>(id), value));
}

HRESULT CBoard::SetParamInt(int id, int value)
{
    return Result(LuSetParamInt(Handle(), static_cast<uint32_t>(id), value));
}

HRESULT CBoard::SetParamStr(int id, const WCHAR* value)
{
    if (!value)
        return E_POINTER;
    return Result(LuSetParamStr(Handle(), static_cast<uint32_t>(id), Narrow(value).c_str()));
}

HRESULT CBoard::SetParamNmFloat(const WCHAR* name, double value)
{
    if (!name)
        return E_POINTER;
    return Result(LuSetParamNmFloat(Handle(), Narrow(name).c_str(), value));
}

HRESULT CBoard::SetParamNmInt(const WCHAR* name, int value)
{
    if (!name)
        return E_POINTER;
    return Result(LuSetParamNmInt(Handle(), Narrow(name).c_str(), value));
}

HRESULT CBoard::SetParamNmStr(const WCHAR* name, const WCHAR* value)
{
    if (!name || !value)
        return E_POINTER;
    return Result(LuSetParamNmStr(Handle(), Narrow(name).c_str(), Narrow(value).c_str()));
}

// A clone takes over the position but asks for the board count again. FilterBoardCount builds the
// list first if nobody has done so yet.
CEnumBoards::CEnumBoards(const CEnumBoards* other)
    : position_(other ? other->position_ : 0)
    , count_(static_cast<ULONG>(FilterBoardCount()))
{
}

HRESULT CEnumBoards::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ILUEnumBoards)) {
        *object = static_cast<ILUEnumBoards*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CEnumBoards::AddRef()
{
    return ++references_;
}

ULONG CEnumBoards::Release()
{
    const ULONG left = --references_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT CEnumBoards::Next(ULONG count, ILUBoard** boards, ULONG* fetched)
{
    // Without fetched a caller asking for several boards could not tell how many entries were
    // filled, so null is accepted for a count of at most 1.
    if (!boards || (!fetched && count > 1))
        return E_POINTER;
    ULONG done = 0;
    while (done < count && position_ < count_) {
        CBoard* board = nullptr;
        try {
            // The nothrow form turns lack of memory into null, yet an exception thrown by the
            // constructor still passes through, hence the handler around it.
            board = new (std::nothrow) CBoard(static_cast<int32_t>(position_));
        } catch (const Corvane::Lumagrab::Exception&) {
            board = nullptr; // the list is never shorter than at our creation: not reached
        }
        // The position has not moved at this point, so the next call tries the same board again.
        if (!board)
            break;
        boards[done++] = board;
        ++position_;
    }
    if (fetched)
        *fetched = done;
    // From position 1 of 3 boards a count of 4 yields 2 boards and S_FALSE. A count of 0 yields
    // S_OK.
    return done == count ? S_OK : S_FALSE;
}

HRESULT CEnumBoards::Skip(ULONG count)
{
    // Added in 64 bits and stopped at the end: a huge count used to wrap the position
    // round to the start, and Next then handed the boards out again.
    const uint64_t target = static_cast<uint64_t>(position_) + count;
    // From position 1 of 3 boards, skipping 2 reaches position 3 with S_OK, while skipping 5 aims
    // at 6, stops at 3 and answers S_FALSE.
    position_ = static_cast<ULONG>(std::min<uint64_t>(target, count_));
    return target > count_ ? S_FALSE : S_OK;
}

HRESULT CEnumBoards::Reset()
{
    position_ = 0;
    return S_OK;
}

HRESULT CEnumBoards::Clone(ILUEnumBoards** clone)
{
    if (!clone)
        return E_POINTER;
    *clone = new (std::nothrow) CEnumBoards(this);
    return *clone ? S_OK : E_OUTOFMEMORY;
}

} // namespace zsfilter
