// Opening and closing the driver: the boards it finds, the signal thread it runs.
#include "Driver.h"

#include <chrono>
#include <cstdlib>

#include <win32/Clock.h>

#include "BoardKinds.h"
#include "Catalogue.h"
#include "DeclaredParams.h"
#include "Status.h"

namespace lumagrab {

Driver& TheDriver()
{
    // Destroyed when the library is unloaded or the process ends, which stops the
    // signal thread even when nobody closed the driver.
    static Driver driver;
    return driver;
}

Driver::Driver()
    : channelHandles_(LU_CHANNEL_HANDLE_BASE, 0x0FFFFFFFu, LU_CHANNEL_MODEL)
    , surfaceHandles_(LU_SURFACE_HANDLE_BASE, 0x0FFFFFFEu, LU_SURFACE_MODEL)
{
    // The tables the driver's threads read are built before the driver is: unloading
    // the library destroys them after it, once its destructor has stopped those threads.
    (void)BoardKinds();
    uint32_t element = 0;
    LUSTATUS refusal = LU_OK;
    (void)FindParam(ObjectKind::Channel, LU_PARAM_WIDTH, &element, &refusal);
    (void)FindDeclared(ObjectKind::Channel, LU_PARAM_WIDTH);
    (void)FindAccessor(ObjectKind::Channel, LU_PARAM_WIDTH);
}

Driver::~Driver()
{
    std::unique_lock<std::mutex> lock(mutex_);
    StopThreads(lock);
    for (auto& [handle, channel] : channels_)
        CloseEvents(channel->signals);
    for (auto& board : boards_)
        CloseEvents(board->signals);
}

LUSTATUS Driver::Refuse(LUSTATUS status, const std::string& detail)
{
    const char* text = StatusText(status);
    lastError_ = FormatBounded("%s: %s", text ? text : "Error", detail.c_str());
    return status;
}

LUSTATUS Driver::RefuseUnlocked(LUSTATUS status, const std::string& detail)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return Refuse(status, detail);
}

std::string Driver::ErrorText(int32_t status) const
{
    const char* text = StatusText(status);
    if (text == nullptr)
        return std::string();
    std::string result = text;
    if (status == LU_ERR_BOARDS_FILE && !boardsFileError_.empty())
        result += ": " + boardsFileError_;
    if (status == LU_ERR_CAMERA_FILE && !cameraFileError_.empty())
        result += ": " + cameraFileError_;
    return Truncate(result, kMaxStatusText);
}

LUSTATUS Driver::Open()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A close in progress joins the old thread without the lock; opening waits for it,
    // except on that thread, whose callback the close is waiting for.
    if (closing_ && OnSignalThread())
        return Refuse(LU_ERR_BUSY, "the driver is closing: it cannot be opened from one of its callbacks");
    quiet_.wait(lock, [this] { return !closing_; });
    if (openCount_ > 0) {
        ++openCount_;
        return LU_OK;
    }
    std::vector<BoardSpec> specs = DefaultBoards();
    const char* file = std::getenv(kBoardsFileVariable);
    if (file != nullptr && *file != '\0') {
        std::string error;
        if (!ReadBoardsFile(file, specs, error)) {
            boardsFileError_ = error;
            return Refuse(LU_ERR_BOARDS_FILE, error);
        }
    }
    boardsFileError_.clear();
    boards_.clear();
    for (size_t i = 0; i < specs.size(); ++i) {
        auto board = std::make_unique<Board>();
        board->index = static_cast<int32_t>(i);
        board->kind = specs[i].kind;
        board->serial = 100000 + static_cast<int32_t>(i) * 101 + specs[i].kind->typeItem;
        board->identifier = specs[i].identifier.empty()
            ? std::string(specs[i].kind->identifierPrefix) + "-" + std::to_string(board->serial)
            : specs[i].identifier;
        board->name = specs[i].kind->model;
        board->pciPosition = static_cast<int32_t>((i + 1) << 8);
        boards_.push_back(std::move(board));
    }
    // Time stamps are wall time: the clock's zero is placed on the calendar once, so a
    // virtual clock's frames carry today's date plus their virtual time.
    const int64_t wallUs = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch())
                               .count();
    epochBaseUs_ = wallUs - win32::GetClock().Now() / 1000;
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
    threadId_ = thread_.get_id();
    openCount_ = 1;
    return LU_OK;
}

LUSTATUS Driver::Close()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (openCount_ == 0)
        return LU_OK;
    if (OnSignalThread())
        return Refuse(LU_ERR_BUSY, "the driver cannot be closed from one of its callbacks");
    if (--openCount_ > 0)
        return LU_OK;
    closing_ = true;
    StopThreads(lock);
    events_.clear();
    for (auto& [handle, channel] : channels_)
        CloseEvents(channel->signals);
    for (auto& board : boards_)
        CloseEvents(board->signals);
    channels_.clear();
    surfaces_.clear();
    boards_.clear();
    callbackObject_ = 0;
    closing_ = false;
    quiet_.notify_all();
    return LU_OK;
}

void Driver::WaitUntilClosed(std::unique_lock<std::mutex>& lock)
{
    // While a close joins the signal thread a callback may still run: a caller that
    // learnt "not open" at once could free what that callback uses.
    if (closing_ && !OnSignalThread())
        quiet_.wait(lock, [this] { return !closing_; });
}

uint64_t Driver::ClockMicroseconds() const
{
    return static_cast<uint64_t>(epochBaseUs_ + win32::GetClock().Now() / 1000);
}

} // namespace lumagrab
