// MessageBoxA and the sink behind it. Every message box of the system goes through the
// installed presenter, so tests read what would have been shown and script the answers.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <win32/Types.h>

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_TYPEMASK 0x0000000Fu
#define MB_ICONHAND 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONMASK 0x000000F0u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFMASK 0x00000F00u
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT flags);

namespace win32 {

// Shows a message box. May be called on any thread; returns one of the IDs above.
class MessageBoxPresenter {
public:
    virtual ~MessageBoxPresenter() = default;
    virtual int Present(HWND owner, const std::string& text, const std::string& caption, UINT flags) = 0;
};

// Installs presenter (not owned) for the whole process; nullptr restores the default,
// which prints the box to stderr and answers its default button. Returns the presenter
// installed before (nullptr for the default).
MessageBoxPresenter* SetMessageBoxPresenter(MessageBoxPresenter* presenter);
MessageBoxPresenter& GetMessageBoxPresenter();

// The answer a user gets by pressing Enter: the button MB_DEFBUTTONn selects among the
// buttons of the box's type.
int DefaultMessageBoxButton(UINT flags);

struct MessageBoxCall {
    HWND owner;
    std::string text;
    std::string caption;
    UINT flags;
    DWORD threadId;
    int answer;
};

// Records every call; answers from the scripted queue, else with the default button.
class MessageBoxRecorder : public MessageBoxPresenter {
public:
    int Present(HWND owner, const std::string& text, const std::string& caption, UINT flags) override;
    // Queues the answer to a coming call.
    void Answer(int id);
    std::vector<MessageBoxCall> Calls() const;
    size_t Count() const;
    // The last call; a default-constructed call when there was none.
    MessageBoxCall Last() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<MessageBoxCall> calls_;
    std::deque<int> answers_;
};

// A recorder installed for one scope; the previous presenter comes back after it.
class ScopedMessageBoxRecorder : public MessageBoxRecorder {
public:
    ScopedMessageBoxRecorder();
    ~ScopedMessageBoxRecorder() override;
    ScopedMessageBoxRecorder(const ScopedMessageBoxRecorder&) = delete;
    ScopedMessageBoxRecorder& operator=(const ScopedMessageBoxRecorder&) = delete;

private:
    MessageBoxPresenter* previous_;
};

} // namespace win32
