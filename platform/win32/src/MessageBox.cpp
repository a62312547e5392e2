// MessageBoxA and its presenters: standard error by default, a recorder in tests.
#include <win32/MessageBox.h>

#include <atomic>
#include <cstdio>

#include <win32/Threads.h>

namespace win32 {

namespace {

// The default case takes in MB_OK and unknown types, in step with DefaultMessageBoxButton, which
// treats unknown types as MB_OK.
const char* ButtonsOf(UINT flags)
{
    switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return "[OK] [Cancel]";
    case MB_ABORTRETRYIGNORE:
        return "[Abort] [Retry] [Ignore]";
    case MB_YESNOCANCEL:
        return "[Yes] [No] [Cancel]";
    case MB_YESNO:
        return "[Yes] [No]";
    case MB_RETRYCANCEL:
        return "[Retry] [Cancel]";
    default:
        return "[OK]";
    }
}

const char* IconOf(UINT flags)
{
    switch (flags & MB_ICONMASK) {
    case MB_ICONHAND:
        return "error";
    case MB_ICONQUESTION:
        return "question";
    case MB_ICONEXCLAMATION:
        return "warning";
    case MB_ICONASTERISK:
        return "information";
    default:
        return "message";
    }
}

// Without a display the box goes to stderr and the user is taken to press Enter.
class StderrPresenter : public MessageBoxPresenter {
public:
    // Does not wait for input: it prints the box with the chosen answer and returns at once.
    int Present(HWND, const std::string& text, const std::string& caption, UINT flags) override
    {
        const int answer = DefaultMessageBoxButton(flags);
        std::fprintf(stderr, "[%s] %s: %s %s -> %d\n", IconOf(flags), caption.c_str(), text.c_str(),
            ButtonsOf(flags), answer);
        return answer;
    }
};

// Null stands for the default presenter. Atomic, since boxes may be raised on one thread while
// another swaps the presenter.
std::atomic<MessageBoxPresenter*> g_presenter { nullptr };

MessageBoxPresenter& DefaultPresenter()
{
    // Never deleted, so a box raised while static objects are being destroyed still finds its
    // presenter.
    static MessageBoxPresenter* presenter = new StderrPresenter;
    return *presenter;
}

} // namespace

// Returns the presenter replaced, null if the default was in use; passing that back restores it.
// The presenter is not owned here, so it must outlive its time in place.
MessageBoxPresenter* SetMessageBoxPresenter(MessageBoxPresenter* presenter)
{
    return g_presenter.exchange(presenter);
}

MessageBoxPresenter& GetMessageBoxPresenter()
{
    MessageBoxPresenter* presenter = g_presenter.load();
    return presenter ? *presenter : DefaultPresenter();
}

int DefaultMessageBoxButton(UINT flags)
{
    // Rows follow the numeric order of the MB_ types and columns the default button. Where a box
    // has fewer than three buttons, its last one fills the remaining columns, so each index below
    // is valid.
    static const int kButtons[][3] = {
        { IDOK, IDOK, IDOK }, // MB_OK
        { IDOK, IDCANCEL, IDCANCEL }, // MB_OKCANCEL
        { IDABORT, IDRETRY, IDIGNORE }, // MB_ABORTRETRYIGNORE
        { IDYES, IDNO, IDCANCEL }, // MB_YESNOCANCEL
        { IDYES, IDNO, IDNO }, // MB_YESNO
        { IDRETRY, IDCANCEL, IDCANCEL }, // MB_RETRYCANCEL
    };
    UINT type = flags & MB_TYPEMASK;
    if (type > MB_RETRYCANCEL)
        type = MB_OK;
    // MB_DEFBUTTON1 to MB_DEFBUTTON3 are 0x000, 0x100 and 0x200, so the shift gives columns 0 to
    // 2. MB_YESNOCANCEL with MB_DEFBUTTON2 is row 3, column 1: IDNO.
    UINT button = (flags & MB_DEFMASK) >> 8;
    // MB_DEFBUTTON4 gives 3, which has no column, and falls back to the first button.
    if (button > 2)
        button = 0;
    return kButtons[type][button];
}

int MessageBoxRecorder::Present(HWND owner, const std::string& text, const std::string& caption, UINT flags)
{
    std::lock_guard<std::mutex> guard(mutex_);
    int answer = DefaultMessageBoxButton(flags);
    // Prepared answers are used up in the order they were given, one per box; after that each box
    // gets its default button.
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
    }
    calls_.push_back({ owner, text, caption, flags, GetCurrentThreadId(), answer });
    return answer;
}

void MessageBoxRecorder::Answer(int id)
{
    std::lock_guard<std::mutex> guard(mutex_);
    answers_.push_back(id);
}

std::vector<MessageBoxCall> MessageBoxRecorder::Calls() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    // The copy is made while the lock is held, so the caller's list is unaffected by later boxes.
    return calls_;
}

size_t MessageBoxRecorder::Count() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_.size();
}

MessageBoxCall MessageBoxRecorder::Last() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    // With nothing recorded, the result is a blank call rather than an error; Count() tells the
    // two apart.
    return calls_.empty() ? MessageBoxCall { nullptr, {}, {}, 0, 0, 0 } : calls_.back();
}

void MessageBoxRecorder::Clear()
{
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.clear();
    // Unused answers go as well, so they cannot leak into the next box.
    answers_.clear();
}

// Installs itself and remembers the presenter it displaced. Nested recorders must end in reverse
// order, or an outer one would be put back after its end.
ScopedMessageBoxRecorder::ScopedMessageBoxRecorder()
    : previous_(SetMessageBoxPresenter(this))
{
}

ScopedMessageBoxRecorder::~ScopedMessageBoxRecorder()
{
    SetMessageBoxPresenter(previous_);
}

} // namespace win32

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT flags)
{
    // Null pointers are replaced first because a std::string cannot be built from null. A null
    // caption becomes "Error", as on Windows.
    return win32::GetMessageBoxPresenter().Present(
        owner, text ? text : "", caption ? caption : "Error", flags);
}
