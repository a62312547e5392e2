// A BAR's window of registers or memory and the behaviour of each register.
#include "simpci/Window.h"

#include "simpci/Function.h"

#include <win32/Clock.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace simpci {

namespace {

// Keeps the low 8 * width bits: width 1 gives 0xFF, width 2 gives 0xFFFF. Widths of 4 and more
// take their own branch because shifting a 32-bit value by 32 is undefined.
std::uint32_t WidthMask(unsigned width)
{
    return width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
}

bool ValidWidth(unsigned width)
{
    return width == 1 || width == 2 || width == 4;
}

} // namespace

const char* BehaviourName(Behaviour behaviour)
{
    switch (behaviour) {
    case Behaviour::Plain:
        return "plain";
    case Behaviour::ReadOnly:
        return "read-only";
    case Behaviour::ReadToClear:
        return "read-to-clear";
    case Behaviour::WriteOneToClear:
        return "write-one-to-clear";
    case Behaviour::SetBits:
        return "set";
    case Behaviour::ClearBits:
        return "clear";
    case Behaviour::Doorbell:
        return "doorbell";
    case Behaviour::Ram:
        return "ram";
    case Behaviour::Fifo:
        return "fifo";
    }
    return "?";
}

// Sorts the table, checks it and gives each register one atomic word. starts_, spans_ and entries_
// grow together, so one index means the same register in all three, which Find depends on. A table
// that breaks a rule throws std::invalid_argument, so no window is built from it.
Window::Window(Function& owner, unsigned bar, std::uint64_t size, std::vector<Register> table)
    : owner_(owner)
    , bar_(bar)
    , size_(size)
{
    // The overlap check below needs ascending offsets, since it compares each register with the
    // end of the one before, and so does the binary search in Find.
    std::sort(
        table.begin(), table.end(), [](const Register& a, const Register& b) { return a.offset < b.offset; });
    // Allocated once at full size: the entries keep pointers into this array, so it must not be
    // moved or grown later.
    words_ = std::make_unique<std::atomic<std::uint32_t>[]>(table.size());
    std::uint64_t end = 0;
    for (Register& spec : table) {
        // For Ram the length is its size in bytes. A Fifo's length is a queue depth instead, so in
        // the address space it takes just its width, like the other registers.
        const std::uint64_t span = spec.behaviour == Behaviour::Ram ? spec.length : spec.width;
        if (!ValidWidth(spec.width) || spec.offset % spec.width != 0 || span == 0)
            throw std::invalid_argument(std::string("register ") + spec.name + ": bad width or alignment");
        // A 4-byte register at 0x0 leaves end at 4, so a 2-byte one at 0x2 is refused. In a window
        // of 0x100 bytes a 4-byte register at 0xFC ends exactly at 0x100 and fits.
        if (spec.offset < end || spec.offset + span > size_)
            throw std::invalid_argument(
                std::string("register ") + spec.name + ": overlaps or leaves the window");
        if (spec.behaviour == Behaviour::Fifo && spec.length == 0)
            throw std::invalid_argument(std::string("register ") + spec.name + ": a fifo needs a depth");
        end = spec.offset + span;
        starts_.push_back(spec.offset);
        spans_.push_back(span);
        Entry entry;
        // Taken before the push_back, so size() is still the index this entry is about to get.
        entry.stored = &words_[entries_.size()];
        entry.spec = std::move(spec);
        entries_.push_back(std::move(entry));
    }
    // A second pass, because the target may lie at a higher offset and so have no entry yet during
    // the first one. Ram and Fifo cannot be targets: their contents are not in the stored word
    // that a set or clear changes.
    for (Entry& entry : entries_) {
        if (entry.spec.behaviour == Behaviour::SetBits || entry.spec.behaviour == Behaviour::ClearBits) {
            auto it = std::find_if(entries_.begin(), entries_.end(),
                [&](const Entry& e) { return e.spec.offset == entry.spec.target; });
            if (it == entries_.end() || it->spec.behaviour == Behaviour::Ram
                || it->spec.behaviour == Behaviour::Fifo)
                throw std::invalid_argument(
                    std::string("register ") + entry.spec.name + ": no register to set or clear");
            entry.target = static_cast<std::size_t>(it - entries_.begin());
        }
    }
    // The words must hold their reset values before the next call publishes pointers to them.
    ResetRegisters();
    BuildQuickWords();
}

void Window::BuildQuickWords()
{
    // A whole-word read of these only returns the stored word (or its target's):
    // nothing to apply, nothing for the model to hear.
    constexpr std::size_t kMostSlots = 1u << 16;
    for (const Entry& entry : entries_) {
        const Register& spec = entry.spec;
        const bool plainRead = spec.behaviour == Behaviour::Plain || spec.behaviour == Behaviour::ReadOnly
            || spec.behaviour == Behaviour::WriteOneToClear || spec.behaviour == Behaviour::SetBits
            || spec.behaviour == Behaviour::ClearBits;
        const std::size_t slot = static_cast<std::size_t>(spec.offset / 4);
        // A quick read returns a full 32-bit word and runs no callback, so narrower registers and
        // those with onRead stay on the locked path. The cap keeps one far register from blowing
        // up the table: 65536 slots cover offsets below 0x40000.
        if (!plainRead || spec.width != 4 || spec.onRead || slot >= kMostSlots)
            continue;
        if (quick_.size() <= slot)
            quick_.resize(slot + 1, nullptr);
        quick_[slot] = Whole(entry);
    }
    // quick_ must not be resized after this point, because the pointer published next is its
    // data().
    SetQuickSlots(quick_.size());
    RepublishQuickWords();
}

// Puts back the reset values, cut to each register's width, and empties both directions of every
// queue. The constructor's call is also what first gives a Ram entry its bytes.
void Window::ResetRegisters()
{
    for (Entry& entry : entries_) {
        Store(entry.stored, entry.spec.reset & WidthMask(entry.spec.width));
        entry.toHost.clear();
        entry.fromHost.clear();
        if (entry.spec.behaviour == Behaviour::Ram)
            entry.ram.assign(entry.spec.length, 0);
    }
}

Window::Entry* Window::Find(std::uint64_t offset)
{
    return const_cast<Entry*>(static_cast<const Window*>(this)->Find(offset));
}

// Finds the register whose span covers the offset, which need not be where the register starts. An
// offset in a gap between registers gives null.
const Window::Entry* Window::Find(std::uint64_t offset) const
{
    // Drivers poll and bit-bang one register many times in a row: try it first.
    const std::size_t last = lastHit_;
    // The subtraction is unsigned, so one comparison checks both ends: with start 0x10 and span 4,
    // offset 0x12 gives 2 and hits, while 0x0C wraps to a huge number and misses.
    if (last < starts_.size() && offset - starts_[last] < spans_[last])
        return &entries_[last];
    // The last start at or below the offset is the sole candidate. With 4-byte registers at 0x0,
    // 0x4 and 0x10, offset 0x6 picks the second and hits (2 < 4); 0xA picks it too but lies 6
    // bytes in, so it is a gap.
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    if (it == starts_.begin())
        return nullptr;
    const std::size_t index = static_cast<std::size_t>(it - starts_.begin()) - 1;
    if (offset - starts_[index] >= spans_[index])
        return nullptr;
    // Just a hint: it is checked against the span before use, so an outdated index costs a search
    // and not a wrong answer.
    lastHit_ = index;
    return &entries_[index];
}

// Lookup for the model's own accessors. Unlike Find it wants the exact start of a register and
// throws for an offset inside one, so it does not return null.
Window::Entry& Window::Named(std::uint64_t offset)
{
    Entry* entry = Find(offset);
    if (!entry || entry->spec.offset != offset)
        throw std::invalid_argument("no register at that offset");
    return *entry;
}

const Window::Entry& Window::Named(std::uint64_t offset) const
{
    return const_cast<Window*>(this)->Named(offset);
}

// Counts the access even when keepLog_ is off, so LogCount can grow while the log itself stays as
// it is. Faults and unlisted accesses come here whatever logging_ says; the callers check logging_
// for the rest.
void Window::Record(
    Access::Kind kind, std::uint64_t offset, unsigned width, std::uint32_t value, const char* name)
{
    ++logCount_;
    if (keepLog_)
        log_.push_back({ win32::GetClock().Now(), kind, offset, width, value, name });
}

// Expects the board lock to be held, as Read does. It finds the register, drops it if the access
// does not fit, lets AnswerElsewise step in and then applies the behaviour. False means a fault,
// and value is then left untouched.
bool Window::ReadLocked(std::uint64_t offset, unsigned width, std::uint32_t& value)
{
    // The width is checked first because the alignment test needs a power of two: a 4-byte access
    // at 0x6 gives 6 & 3 = 2 and finds nothing.
    Entry* entry = ValidWidth(width) && (offset & (width - 1)) == 0 ? Find(offset) : nullptr;
    const bool named = entry != nullptr; // a register covers the offset, if not this access
    // A 4-byte read of a 2-byte register at 0x8 would end at 0xC, past 0xA, so the entry is
    // dropped. named stays true, which keeps AnswerElsewise from passing the access off as an
    // unlisted one.
    if (entry && entry->spec.behaviour != Behaviour::Ram
        && offset + width > entry->spec.offset + entry->spec.width)
        entry = nullptr;
    if (entry && entry->spec.behaviour == Behaviour::Ram
        && offset + width > entry->spec.offset + entry->spec.length)
        entry = nullptr;
    // A queue hands out whole items, so an access to part of the register has no meaning and is
    // dropped like one that does not fit.
    if (entry && entry->spec.behaviour == Behaviour::Fifo
        && (offset != entry->spec.offset || width != entry->spec.width))
        entry = nullptr;
    if (AnswerElsewise(false, offset, width, value, entry, named))
        return true;
    if (!entry) {
        Record(Access::Kind::Fault, offset, width, 0, "");
        return false;
    }
    const Register& spec = entry->spec;
    std::uint32_t result = 0;
    switch (spec.behaviour) {
    case Behaviour::Ram: {
        std::memcpy(&result, entry->ram.data() + (offset - spec.offset), width); // little-endian host
        break;
    }
    case Behaviour::Fifo: {
        if (!entry->toHost.empty()) {
            result = entry->toHost.front();
            entry->toHost.pop_front();
        } else {
            result = spec.reset; // an empty queue reads as its reset value
        }
        break;
    }
    default: {
        std::uint32_t whole = Load(Whole(*entry));
        // A doorbell shows its reset value to the host, whatever its stored word holds.
        if (spec.behaviour == Behaviour::Doorbell)
            whole = spec.reset;
        // The callback gets the whole register, even for a byte read, and what it returns replaces
        // the value read without being stored.
        if (spec.onRead)
            whole = spec.onRead(whole);
        // A byte read at offset 2 of a register holding 0x11223344 shifts by 16 and returns 0x22.
        const unsigned shift = static_cast<unsigned>(offset - spec.offset) * 8;
        result = (whole >> shift) & WidthMask(width);
        // Clears just the bits this read returned, so bytes outside the access keep theirs: the
        // byte read above would leave 0x11003344.
        if (spec.behaviour == Behaviour::ReadToClear)
            Store(entry->stored, Load(entry->stored) & ~(result << shift));
        break;
    }
    }
    result &= WidthMask(width);
    if (logging_)
        Record(Access::Kind::Read, offset, width, result, spec.name);
    value = result;
    return true;
}

// Counterpart of ReadLocked with the same lock, the same fit checks and the same meaning of false.
// The stored word changes before onWrite runs, so the callback sees the state after the write.
bool Window::WriteLocked(std::uint64_t offset, unsigned width, std::uint32_t value)
{
    Entry* entry = ValidWidth(width) && (offset & (width - 1)) == 0 ? Find(offset) : nullptr;
    const bool named = entry != nullptr; // a register covers the offset, if not this access
    if (entry && entry->spec.behaviour != Behaviour::Ram
        && offset + width > entry->spec.offset + entry->spec.width)
        entry = nullptr;
    if (entry && entry->spec.behaviour == Behaviour::Ram
        && offset + width > entry->spec.offset + entry->spec.length)
        entry = nullptr;
    if (entry && entry->spec.behaviour == Behaviour::Fifo
        && (offset != entry->spec.offset || width != entry->spec.width))
        entry = nullptr;
    // Cut before anything uses it, so the log, the queue and the callback see just the bytes
    // written: a byte write of 0x1FF counts as 0xFF.
    value &= WidthMask(width);
    if (AnswerElsewise(true, offset, width, value, entry, named))
        return true;
    if (!entry) {
        Record(Access::Kind::Fault, offset, width, value, "");
        return false;
    }
    const Register& spec = entry->spec;
    if (logging_)
        Record(Access::Kind::Write, offset, width, value, spec.name);
    if (spec.behaviour == Behaviour::Ram) {
        std::memcpy(entry->ram.data() + (offset - spec.offset), &value, width);
        return true;
    }
    if (spec.behaviour == Behaviour::Fifo) {
        // The length is the depth in items. A full queue drops the new item and keeps the older
        // ones, and the host's write still counts as done.
        if (entry->fromHost.size() < spec.length)
            entry->fromHost.push_back(value);
        else
            std::fprintf(stderr, "simpci: %s: fifo %s full, write of 0x%x dropped\n", Describe().c_str(),
                spec.name, value);
        if (spec.onWrite)
            spec.onWrite(value, value);
        return true;
    }
    const unsigned shift = static_cast<unsigned>(offset - spec.offset) * 8;
    // Moves the access to its place in the register. Writing byte 0x5A at offset 1 gives lane
    // 0xFF00 and bits 0x5A00, so a fully writable plain register goes from 0x11223344 to
    // 0x11225A44.
    const std::uint32_t lane = WidthMask(width) << shift;
    const std::uint32_t bits = value << shift;
    const std::uint32_t mask = spec.writable & lane;
    switch (spec.behaviour) {
    case Behaviour::Plain:
    case Behaviour::ReadToClear:
        Store(entry->stored, (Load(entry->stored) & ~mask) | (bits & mask));
        break;
    case Behaviour::WriteOneToClear:
        // Ones clear and zeros leave alone: with 0x7 stored, writing 0x5 leaves 0x2.
        Store(entry->stored, Load(entry->stored) & ~(bits & mask));
        break;
    case Behaviour::SetBits:
        // The change lands in the target's word, but the writable mask is that of the register
        // written to.
        Store(Whole(*entry), Load(Whole(*entry)) | (bits & mask));
        break;
    case Behaviour::ClearBits:
        Store(Whole(*entry), Load(Whole(*entry)) & ~(bits & mask));
        break;
    // Nothing is stored for a read-only register or a doorbell; the write still reaches onWrite
    // below, which is how a doorbell has its effect. Ram and Fifo have returned before this
    // switch.
    case Behaviour::ReadOnly:
    case Behaviour::Doorbell:
    case Behaviour::Ram:
    case Behaviour::Fifo:
        break;
    }
    if (spec.onWrite) {
        // The first argument is what was written, shifted to its place in the register, and the
        // second is the word as it stands after the write.
        spec.onWrite(bits, Load(Whole(*entry)));
    }
    return true;
}

// Runs the access and the owner's follow-up under one hold of the board lock. RefreshLine comes
// after the guard's scope has ended, so it must stay outside the braces to run without this hold.
bool Window::Read(std::uint64_t offset, unsigned width, std::uint32_t& value)
{
    if (width == 4 && QuickRead32(offset, value))
        return true; // the same answer the host's quick path gives
    bool result;
    bool changed;
    {
        std::lock_guard<BoardLock> guard(owner_.lock_);
        result = ReadLocked(offset, width, value);
        owner_.AfterAccess();
        changed = owner_.SyncDrivenLocked();
    }
    if (changed)
        owner_.RefreshLine();
    return result;
}

// Has no quick path, since a write may change a word or call the model. Otherwise it takes the
// same steps in the same order as Read.
bool Window::Write(std::uint64_t offset, unsigned width, std::uint32_t value)
{
    bool done;
    bool changed;
    {
        std::lock_guard<BoardLock> guard(owner_.lock_);
        done = WriteLocked(offset, width, value);
        owner_.AfterAccess();
        changed = owner_.SyncDrivenLocked();
    }
    if (changed)
        owner_.RefreshLine();
    return done;
}

std::string Window::Describe() const
{
    return "bar" + std::to_string(bar_) + " of " + owner_.Describe();
}

// The model's view of the register's own word: no onRead, no clearing on read and no log entry.
// For a set or clear register this is not the target's word.
std::uint32_t Window::Value(std::uint64_t offset) const
{
    return Load(Named(offset).stored);
}

const std::atomic<std::uint32_t>& Window::Stored(std::uint64_t offset) const
{
    return *Named(offset).stored;
}

// Ignores the writable mask, so the model can change bits that the host cannot.
void Window::SetValue(std::uint64_t offset, std::uint32_t value)
{
    Entry& entry = Named(offset);
    Store(entry.stored, value & WidthMask(entry.spec.width));
}

// Load and store are two steps, so other writers must be kept out meanwhile, as the board lock
// does for host writes, or a bit could be lost.
void Window::SetBits(std::uint64_t offset, std::uint32_t bits)
{
    Entry& entry = Named(offset);
    Store(entry.stored, Load(entry.stored) | (bits & WidthMask(entry.spec.width)));
}

void Window::ClearBits(std::uint64_t offset, std::uint32_t bits)
{
    Entry& entry = Named(offset);
    // Needs no width mask, because clearing cannot add bits above the register's width.
    Store(entry.stored, Load(entry.stored) & ~bits);
}

// Hands out the live bytes and not a copy. The offset must be the start of the Ram, and a register
// of another behaviour gives null.
std::uint8_t* Window::RamBytes(std::uint64_t offset)
{
    Entry& entry = Named(offset);
    return entry.spec.behaviour == Behaviour::Ram ? entry.ram.data() : nullptr;
}

// Fills the queue that host reads in ReadLocked drain. The depth applies to each direction by
// itself, and a full queue drops the new item.
void Window::PushToHost(std::uint64_t offset, std::uint32_t value)
{
    Entry& entry = Named(offset);
    if (entry.toHost.size() < entry.spec.length)
        entry.toHost.push_back(value & WidthMask(entry.spec.width));
    else
        std::fprintf(stderr, "simpci: %s: fifo %s full towards the host, 0x%x dropped\n", Describe().c_str(),
            entry.spec.name, value);
}

// Takes the oldest item that WriteLocked queued. The optional keeps an empty queue apart from a
// queued zero.
std::optional<std::uint32_t> Window::PopFromHost(std::uint64_t offset)
{
    Entry& entry = Named(offset);
    if (entry.fromHost.empty())
        return std::nullopt;
    std::uint32_t value = entry.fromHost.front();
    entry.fromHost.pop_front();
    return value;
}

std::size_t Window::QueuedFromHost(std::uint64_t offset) const
{
    return Named(offset).fromHost.size();
}

// Handles the accesses that do not reach a working register, in the order removed, offline,
// unlisted. True means the access is answered and the caller must stop; false lets it go on, and
// it then faults if it has no entry.
bool Window::AnswerElsewise(
    bool write, std::uint64_t offset, unsigned width, std::uint32_t& value, const Entry* entry, bool named)
{
    if (owner_.Removed()) {
        // Nothing decodes the address any more: the bus master aborts and reads ones.
        if (!write)
            value = WidthMask(ValidWidth(width) ? width : 4);
        if (logging_)
            Record(Access::Kind::Dropped, offset, width, write ? value : 0, entry ? entry->spec.name : "");
        return true;
    }
    // live_ holds the start offsets of registers that still work while the rest is offline; those
    // fall through to normal handling.
    if (offline_ && (!entry || std::find(live_.begin(), live_.end(), entry->spec.offset) == live_.end())) {
        if (!ValidWidth(width) || (offset & (width - 1)) != 0 || offset + width > size_)
            return false; // still the driver's fault
        if (!write)
            value = offlineValue_ & WidthMask(width);
        if (logging_)
            Record(Access::Kind::Dropped, offset, width, value, entry ? entry->spec.name : "");
        return true;
    }
    // Covers gaps between registers and nothing else: a listed register accessed with a wrong
    // width has named set and stays a fault.
    if (named || !answerUnlisted_ || !ValidWidth(width) || (offset & (width - 1)) != 0
        || offset + width > size_)
        return false;
    if (!write)
        value = 0;
    ++unlisted_;
    Record(Access::Kind::Unlisted, offset, width, write ? value : 0, "");
    return true;
}

void Window::AnswerUnlisted(bool on)
{
    std::lock_guard<BoardLock> guard(owner_.lock_);
    answerUnlisted_ = on;
}

std::size_t Window::UnlistedAccesses() const
{
    std::lock_guard<BoardLock> guard(owner_.lock_);
    return unlisted_;
}

// AnswerElsewise searches live_ under the board lock, so callers have to hold that lock while it
// is replaced here. Without the republish, quick reads would go on returning stored words in place
// of readValue.
void Window::SetOffline(bool offline, std::uint32_t readValue, std::vector<std::uint64_t> live)
{
    offline_ = offline;
    offlineValue_ = readValue;
    live_ = std::move(live);
    RepublishQuickWords();
}

// A quick read skips both Record and AnswerElsewise, so it must be off while accesses are logged,
// the window is offline or the function is removed. Call this after a change to one of these.
void Window::RepublishQuickWords()
{
    const bool quick = !logging_ && !offline_ && !owner_.Removed() && !quick_.empty();
    PublishQuickWords(quick ? quick_.data() : nullptr);
}

// With on set and keep clear, accesses are counted but not stored, which suits long runs.
void Window::EnableLog(bool on, bool keep)
{
    std::lock_guard<BoardLock> guard(owner_.lock_);
    logging_ = on;
    // Faults are recorded while the log is off too: kept, as they always were.
    keepLog_ = keep || !on;
    RepublishQuickWords();
}

std::size_t Window::LogCount() const
{
    std::lock_guard<BoardLock> guard(owner_.lock_);
    return logCount_;
}

// Returns a copy, so the caller can walk it without the lock while accesses go on.
std::vector<Access> Window::Log() const
{
    std::lock_guard<BoardLock> guard(owner_.lock_);
    return log_;
}

void Window::ClearLog()
{
    std::lock_guard<BoardLock> guard(owner_.lock_);
    log_.clear();
    logCount_ = 0;
}

} // namespace simpci
