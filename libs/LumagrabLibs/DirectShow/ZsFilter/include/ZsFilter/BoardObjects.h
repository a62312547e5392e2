// The two small COM classes over the board list: CBoard (ILUBoard, one list entry's
// driver parameters) and CEnumBoards (ILUEnumBoards). Both are counted from 1 and
// deleted at their last release; they refer to the list, not to a filter.
#pragma once

#include <atomic>

#include <ZsFilter/ZsfInterfaces.h>
#include <driverapi/Board.h>

namespace zsfilter {

// A failed driver call with status s (negative) as an HRESULT: 0x80040000 | (0x4000 − s).
HRESULT DriverErrorResult(int32_t status);

class CBoard final : public ILUBoard {
public:
    // k must be an index of the list (throws the driver exception otherwise).
    explicit CBoard(int32_t k);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetParamFloat(int id, double* value) override;
    HRESULT STDMETHODCALLTYPE GetParamInt(int id, int* value) override;
    // size < 0: E_INVALIDARG without a driver call. The driver's text (at most size bytes
    // with its terminator) comes back as it is, in UTF-16.
    HRESULT STDMETHODCALLTYPE GetParamStr(int id, WCHAR* buffer, int size) override;
    HRESULT STDMETHODCALLTYPE GetParamNmFloat(const WCHAR* name, double* value) override;
    HRESULT STDMETHODCALLTYPE GetParamNmInt(const WCHAR* name, int* value) override;
    HRESULT STDMETHODCALLTYPE GetParamNmStr(const WCHAR* name, WCHAR* buffer, int size) override;
    HRESULT STDMETHODCALLTYPE SetParamFloat(int id, double value) override;
    HRESULT STDMETHODCALLTYPE SetParamInt(int id, int value) override;
    HRESULT STDMETHODCALLTYPE SetParamStr(int id, const WCHAR* value) override;
    HRESULT STDMETHODCALLTYPE SetParamNmFloat(const WCHAR* name, double value) override;
    HRESULT STDMETHODCALLTYPE SetParamNmInt(const WCHAR* name, int value) override;
    HRESULT STDMETHODCALLTYPE SetParamNmStr(const WCHAR* name, const WCHAR* value) override;

    int32_t ListIndex() const { return index_; }

private:
    ~CBoard() = default;
    uint32_t Handle() const { return board_->GetHandle(); }

    std::atomic<ULONG> references_ { 1 };
    int32_t index_;
    Corvane::Lumagrab::Board* board_;
};

class CEnumBoards final : public ILUEnumBoards {
public:
    // At the start of the list, or at other's position.
    explicit CEnumBoards(const CEnumBoards* other = nullptr);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE Next(ULONG count, ILUBoard** boards, ULONG* fetched) override;
    // Moves on by count, stopping at the end (S_FALSE when it went past it).
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(ILUEnumBoards** clone) override;

private:
    ~CEnumBoards() = default;

    std::atomic<ULONG> references_ { 1 };
    ULONG position_ = 0; // used by one thread at a time
    ULONG count_;
};

} // namespace zsfilter
