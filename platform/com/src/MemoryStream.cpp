// The memory stream of CreateStreamOnHGlobal: bytes shared by a stream and its clones,
// a position per stream.
#include <com/Com.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

// A stream never grows past this: beyond it writes and SetSize answer STG_E_MEDIUMFULL
// instead of exhausting the process.
constexpr ULONGLONG kMaximumSize = ULONGLONG { 1 } << 31;

// A stream and the clones made from it hold this through a shared_ptr, so the bytes live until the
// last of those streams is deleted. The lock guards the vector and also the position of each
// stream on it: a write through one clone may reallocate the storage another is reading.
struct SharedBytes {
    std::mutex lock;
    std::vector<BYTE> bytes;
};

// The position and the reference count belong to one stream, the bytes to the whole group of
// clones. The destructor is private, so a stream ends through Release and cannot be placed on the
// stack.
class MemoryStream final : public IStream {
public:
    explicit MemoryStream(std::shared_ptr<SharedBytes> shared, ULONGLONG position = 0)
        : shared_(std::move(shared))
        , position_(position)
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream)
            || IsEqualIID(riid, IID_IStream)) {
            *object = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The result of the atomic decrement is kept in a local: two threads releasing together
        // cannot both see zero, and the return value is not read from the deleted object.
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override
    {
        if (read)
            *read = 0;
        if (!buffer)
            return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> guard(shared_->lock);
        const auto& bytes = shared_->bytes;
        ULONG count = 0;
        // The position may lie past the end after a Seek, or after a clone has shrunk the bytes,
        // and the test keeps the unsigned subtraction from wrapping. With 10 bytes, position 8 and
        // size 5, count is 2 and the position becomes 10.
        if (position_ < bytes.size())
            count = static_cast<ULONG>(std::min<ULONGLONG>(size, bytes.size() - position_));
        // An empty vector may have a null data pointer, so memcpy is not called for zero bytes.
        if (count)
            std::memcpy(buffer, bytes.data() + position_, count);
        position_ += count;
        if (read)
            *read = count;
        return S_OK; // a short read at the end is not an error
    }

    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG size, ULONG* written) override
    {
        if (written)
            *written = 0;
        if (!buffer)
            return STG_E_INVALIDPOINTER;
        // An empty write returns before the length is considered, so it does not extend the bytes
        // even when the position lies past the end.
        if (size == 0)
            return S_OK;
        std::lock_guard<std::mutex> guard(shared_->lock);
        auto& bytes = shared_->bytes;
        // The sum is 64 bits wide: a position of at most 2^31 plus a 32-bit size cannot wrap.
        const ULONGLONG end = position_ + size;
        if (end > kMaximumSize)
            return STG_E_MEDIUMFULL;
        try {
            // Grows only, and new bytes are zero. With 8 bytes, position 10 and size 5, the length
            // becomes 15, bytes 8 and 9 read as zero and the data fills 10 to 14.
            if (end > bytes.size())
                bytes.resize(end);
        } catch (const std::bad_alloc&) {
            // A failed resize leaves the vector as it was, and the position has not moved yet, so
            // the caller can go on using the stream.
            return STG_E_MEDIUMFULL;
        }
        std::memcpy(bytes.data() + position_, buffer, size);
        position_ = end;
        if (written)
            *written = size;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        LONGLONG base = 0;
        switch (origin) {
        case STREAM_SEEK_SET:
            base = 0;
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<LONGLONG>(position_);
            break;
        case STREAM_SEEK_END:
            // The end is that of the shared bytes at this moment, so a write through a clone moves
            // it.
            base = static_cast<LONGLONG>(shared_->bytes.size());
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        // Positions stay within [0, kMaximumSize]; bases are below that, so no overflow.
        if (move.QuadPart < -base || move.QuadPart > static_cast<LONGLONG>(kMaximumSize) - base)
            return STG_E_INVALIDFUNCTION;
        // A position past the end is accepted without growing the bytes; a later non-empty write
        // fills the gap. With 100 bytes, a move of -100 from the end gives 0, while -101 is
        // refused above.
        position_ = static_cast<ULONGLONG>(base + move.QuadPart);
        if (position)
            position->QuadPart = position_;
        return S_OK;
    }

    // Changes the length for the stream and its clones at once, adding zero bytes when it grows.
    // Positions are not adjusted, so after a shrink one may lie past the end, where Read delivers
    // zero bytes.
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override
    {
        if (size.QuadPart > kMaximumSize)
            return STG_E_MEDIUMFULL;
        std::lock_guard<std::mutex> guard(shared_->lock);
        try {
            shared_->bytes.resize(size.QuadPart);
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }

    // Copies the bytes into a private chunk, then passes them to the target in one Write. The
    // position has moved by the whole chunk even if the target fails or takes less, so read and
    // written can differ.
    HRESULT STDMETHODCALLTYPE CopyTo(
        IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override
    {
        if (read)
            read->QuadPart = 0;
        if (written)
            written->QuadPart = 0;
        if (!target)
            return STG_E_INVALIDPOINTER;
        std::vector<BYTE> chunk;
        {
            // This scope ends before the target is called: the mutex is not recursive, and a
            // clone's Write on this thread would wait for it forever.
            std::lock_guard<std::mutex> guard(shared_->lock);
            const auto& bytes = shared_->bytes;
            const ULONGLONG available = position_ < bytes.size() ? bytes.size() - position_ : 0;
            const ULONGLONG count = std::min(size.QuadPart, available);
            chunk.assign(bytes.begin() + static_cast<std::ptrdiff_t>(position_),
                bytes.begin() + static_cast<std::ptrdiff_t>(position_ + count));
            position_ += count;
        }
        // Written outside the lock: the target may be a clone of this very stream.
        ULONG done = 0;
        const HRESULT hr = target->Write(chunk.data(), static_cast<ULONG>(chunk.size()), &done);
        if (read)
            read->QuadPart = chunk.size();
        if (written)
            written->QuadPart = done;
        return hr;
    }

    // Memory streams are direct: nothing to commit or revert.
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    // No region locking on memory, as on the platform.
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }

    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override
    {
        if (!stat)
            return STG_E_INVALIDPOINTER;
        if (flags != STATFLAG_DEFAULT && flags != STATFLAG_NONAME)
            return STG_E_INVALIDFLAG;
        *stat = STATSTG {};
        stat->type = STGTY_STREAM; // a memory stream has no name to hand out
        stat->grfMode = STGM_READWRITE;
        std::lock_guard<std::mutex> guard(shared_->lock);
        stat->cbSize.QuadPart = shared_->bytes.size();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Clone(IStream** clone) override
    {
        if (!clone)
            return STG_E_INVALIDPOINTER;
        ULONGLONG position;
        {
            // The clone starts where this stream stands now; afterwards the two positions move
            // independently over the same bytes.
            std::lock_guard<std::mutex> guard(shared_->lock);
            position = position_;
        }
        *clone = new (std::nothrow) MemoryStream(shared_, position);
        return *clone ? S_OK : E_OUTOFMEMORY;
    }

private:
    ~MemoryStream() = default;

    std::shared_ptr<SharedBytes> shared_;
    ULONGLONG position_; // guarded by shared_->lock
    // Starts at one, the reference that CreateStreamOnHGlobal or Clone hands to its caller without
    // an AddRef.
    std::atomic<ULONG> references_ { 1 };
};

} // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL /*deleteOnRelease*/, LPSTREAM* stream)
{
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    if (hGlobal) {
        std::fprintf(stderr, "com: CreateStreamOnHGlobal: streams over a caller's block are not offered\n");
        return E_NOTIMPL;
    }
    auto shared = std::make_shared<SharedBytes>();
    *stream = new (std::nothrow) MemoryStream(std::move(shared));
    return *stream ? S_OK : E_OUTOFMEMORY;
}
