// Serial ports of any name at the platform's device seam, for the library's tests and
// fuzzer: exclusive, each a loopback queue (what is written can be read back) read at
// once, answering the requests the library makes, with knobs that fail an open, a
// request, reads or writes, and a log of every call. Names it does not serve go to the
// opener installed before it (the kernel layer's, when a test has a machine).
#pragma once

#include <win32/Errors.h>
#include <win32/FileIo.h>
#include <win32/Serial.h>

#include <lumaproto/BoardProtocol.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace clserlux::test {

inline constexpr LONG kStatusSuccess = 0;
inline constexpr LONG kStatusTimeout = 0x102;
inline constexpr LONG kStatusUnsuccessful = static_cast<LONG>(0xC0000001u);
inline constexpr LONG kStatusNotImplemented = static_cast<LONG>(0xC0000002u);
inline constexpr LONG kStatusInvalidParameter = static_cast<LONG>(0xC000000Du);

// One port of the double: its knobs (set by the test) and its state.
struct DoublePort {
    // Rates SET_BAUD_RATE accepts; others fail with STATUS_INVALID_PARAMETER.
    std::vector<std::uint32_t> rates { 9600, 19200, 38400, 57600, 115200, 230400 };
    // The answer to the rate-mask request; none: the request is not known.
    std::optional<std::uint32_t> baudMask = 63;
    DWORD openError = ERROR_SUCCESS; // an open fails with this
    std::optional<std::uint32_t> failingCode; // this I/O control fails
    bool failReads = false;
    bool failWrites = false;
    std::optional<std::uint32_t> writeLimit; // bytes a write takes before it times out
    // Every request answers ERROR_IO_PENDING (already ended), as a driver that pends
    // does; else requests end at once.
    bool pending = false;

    bool open = false;
    std::deque<std::uint8_t> queue; // written bytes, waiting to be read
    std::uint32_t rate = 9600;
};

// A call the double saw.
struct DoubleCall {
    std::string port;
    std::string what; // "open", "refused", "close", "ioctl", "read", "write"
    std::uint64_t file = 0; // the open it belongs to (1, 2, ... in open order)
    std::uint32_t code = 0; // of "ioctl"
    std::vector<std::uint8_t> input; // of "ioctl" and "write"
    std::uint32_t length = 0; // asked of "read" and "write"

    template <typename T> T InputAs() const
    {
        T value {};
        std::memcpy(&value, input.data(), std::min(input.size(), sizeof(T)));
        return value;
    }
};

// A port record of the library's layout, tag first, that is not one of its table's:
// what a foreign or forged reference points at.
struct ForeignRecord {
    std::uint32_t tag = 0xC15E9E3C;
    void* handle = nullptr;
    char path[32] = "\\\\.\\Sorvel00";
    char identifier[128] = {};
};

class PortDoubles {
public:
    PortDoubles()
        : state_(std::make_shared<State>())
    {
        std::shared_ptr<State> state = state_;
        previous_ = win32::SetDeviceOpener([state](const std::string& name, DWORD access, DWORD share,
                                               DWORD flags, std::shared_ptr<win32::FileObject>& file) {
            return Open(state, name, access, share, flags, file);
        });
        state_->next = previous_;
    }
    ~PortDoubles() { win32::SetDeviceOpener(previous_); }
    PortDoubles(const PortDoubles&) = delete;
    PortDoubles& operator=(const PortDoubles&) = delete;

    // Adds the port "\\.\name", set up by `setup`.
    void Add(const std::string& name, const std::function<void(DoublePort&)>& setup = {})
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        DoublePort& port = state_->ports[name];
        if (setup)
            setup(port);
    }
    // Uses a port under the double's lock.
    void With(const std::string& name, const std::function<void(DoublePort&)>& use)
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        use(state_->ports.at(name));
    }

    std::vector<DoubleCall> Log() const
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        return state_->log;
    }
    std::vector<DoubleCall> Calls(const std::string& what, const std::string& port = {}) const
    {
        std::vector<DoubleCall> calls;
        for (const DoubleCall& call : Log())
            if (call.what == what && (port.empty() || call.port == port))
                calls.push_back(call);
        return calls;
    }
    void ClearLog()
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->log.clear();
    }
    // Ports open now.
    std::size_t OpenPorts() const
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        return static_cast<std::size_t>(std::count_if(
            state_->ports.begin(), state_->ports.end(), [](const auto& entry) { return entry.second.open; }));
    }

private:
    struct State {
        std::mutex lock;
        std::map<std::string, DoublePort> ports;
        std::vector<DoubleCall> log;
        std::uint64_t opens = 0;
        win32::DeviceOpener next;
    };

    class File : public win32::FileObject {
    public:
        File(std::shared_ptr<State> state, std::string name, std::uint64_t id)
            : state_(std::move(state))
            , name_(std::move(name))
            , id_(id)
        {
        }
        ~File() override
        {
            std::lock_guard<std::mutex> hold(state_->lock);
            state_->ports.at(name_).open = false;
            Note("close");
        }

        DWORD Read(void* buffer, DWORD length, DWORD* transferred, OVERLAPPED* overlapped) override
        {
            std::unique_lock<std::mutex> hold(state_->lock);
            DoublePort& port = state_->ports.at(name_);
            Note("read").length = length;
            if (port.failReads)
                return End(port, hold, kStatusUnsuccessful, 0, transferred, overlapped);
            DWORD moved = 0;
            auto* bytes = static_cast<std::uint8_t*>(buffer);
            for (; moved < length && !port.queue.empty(); ++moved) {
                bytes[moved] = port.queue.front();
                port.queue.pop_front();
            }
            return End(
                port, hold, moved < length ? kStatusTimeout : kStatusSuccess, moved, transferred, overlapped);
        }

        DWORD Write(const void* buffer, DWORD length, DWORD* transferred, OVERLAPPED* overlapped) override
        {
            std::unique_lock<std::mutex> hold(state_->lock);
            DoublePort& port = state_->ports.at(name_);
            const auto* bytes = static_cast<const std::uint8_t*>(buffer);
            DoubleCall& call = Note("write");
            call.length = length;
            if (bytes != nullptr)
                call.input.assign(bytes, bytes + length);
            if (port.failWrites)
                return End(port, hold, kStatusUnsuccessful, 0, transferred, overlapped);
            const DWORD taken = port.writeLimit ? std::min<DWORD>(length, *port.writeLimit) : length;
            port.queue.insert(port.queue.end(), bytes, bytes + taken);
            return End(
                port, hold, taken < length ? kStatusTimeout : kStatusSuccess, taken, transferred, overlapped);
        }

        DWORD IoControl(DWORD code, void* input, DWORD inputLength, void* output, DWORD outputLength,
            DWORD* returned, OVERLAPPED* overlapped) override
        {
            std::unique_lock<std::mutex> hold(state_->lock);
            DoublePort& port = state_->ports.at(name_);
            DoubleCall& call = Note("ioctl");
            call.code = code;
            if (input != nullptr)
                call.input.assign(
                    static_cast<std::uint8_t*>(input), static_cast<std::uint8_t*>(input) + inputLength);
            if (port.failingCode == code)
                return End(port, hold, kStatusUnsuccessful, 0, returned, overlapped);
            const auto give = [&](const void* value, DWORD size) {
                if (outputLength < size)
                    return End(port, hold, kStatusInvalidParameter, 0, returned, overlapped);
                std::memcpy(output, value, size);
                return End(port, hold, kStatusSuccess, size, returned, overlapped);
            };
            ULONG word = 0;
            if (input != nullptr && inputLength >= sizeof word)
                std::memcpy(&word, input, sizeof word);
            switch (code) {
            case IOCTL_SERIAL_SET_TIMEOUTS:
                return End(port, hold,
                    inputLength >= sizeof(SERIAL_TIMEOUTS) ? kStatusSuccess : kStatusInvalidParameter, 0,
                    returned, overlapped);
            case IOCTL_SERIAL_GET_COMMSTATUS: {
                SERIAL_STATUS status {};
                status.AmountInInQueue = static_cast<ULONG>(port.queue.size());
                return give(&status, sizeof status);
            }
            case IOCTL_SERIAL_PURGE:
                if (inputLength < sizeof word)
                    return End(port, hold, kStatusInvalidParameter, 0, returned, overlapped);
                if (word & SERIAL_PURGE_RXCLEAR)
                    port.queue.clear();
                return End(port, hold, kStatusSuccess, 0, returned, overlapped);
            case IOCTL_SERIAL_SET_BAUD_RATE:
                if (inputLength < sizeof word
                    || std::find(port.rates.begin(), port.rates.end(), word) == port.rates.end())
                    return End(port, hold, kStatusInvalidParameter, 0, returned, overlapped);
                port.rate = word;
                return End(port, hold, kStatusSuccess, 0, returned, overlapped);
            case lumaproto::kCodeSerialBaudMask:
                if (port.baudMask)
                    return give(&*port.baudMask, sizeof *port.baudMask);
                break;
            default:
                break;
            }
            return End(port, hold, kStatusNotImplemented, 0, returned, overlapped);
        }

        DWORD Flush() override { return ERROR_SUCCESS; }
        DWORD Cancel(OVERLAPPED*, bool) override { return ERROR_NOT_FOUND; }

    private:
        DoubleCall& Note(const char* what)
        {
            DoubleCall call;
            call.port = name_;
            call.what = what;
            call.file = id_;
            state_->log.push_back(std::move(call));
            return state_->log.back();
        }

        // Ends a request: at once, or as a pending request that already ended.
        static DWORD End(const DoublePort& port, std::unique_lock<std::mutex>& hold, LONG status, DWORD moved,
            DWORD* transferred, OVERLAPPED* overlapped)
        {
            const bool pend = port.pending && overlapped != nullptr;
            hold.unlock();
            const bool failed = status < 0;
            if (overlapped != nullptr) {
                win32::BeginOverlapped(overlapped);
                win32::CompleteOverlapped(overlapped, status, moved);
            }
            if (pend)
                return ERROR_IO_PENDING;
            if (transferred != nullptr)
                *transferred = moved;
            return failed ? win32::ErrorFromStatus(status) : ERROR_SUCCESS;
        }

        std::shared_ptr<State> state_;
        std::string name_;
        std::uint64_t id_;
    };

    static DWORD Open(const std::shared_ptr<State>& state, const std::string& name, DWORD access, DWORD share,
        DWORD flags, std::shared_ptr<win32::FileObject>& file)
    {
        win32::DeviceOpener next;
        {
            std::lock_guard<std::mutex> hold(state->lock);
            auto found = state->ports.find(name);
            if (found != state->ports.end()) {
                DoublePort& port = found->second;
                DoubleCall call;
                call.port = name;
                if (port.openError != ERROR_SUCCESS || port.open) {
                    call.what = "refused";
                    state->log.push_back(call);
                    return port.open ? static_cast<DWORD>(ERROR_ACCESS_DENIED) : port.openError;
                }
                port.open = true;
                call.what = "open";
                call.file = ++state->opens;
                state->log.push_back(call);
                file = std::make_shared<File>(state, name, call.file);
                return ERROR_SUCCESS;
            }
            next = state->next;
        }
        return next ? next(name, access, share, flags, file) : static_cast<DWORD>(ERROR_FILE_NOT_FOUND);
    }

    std::shared_ptr<State> state_;
    win32::DeviceOpener previous_;
};

} // namespace clserlux::test
