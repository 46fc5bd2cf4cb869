// A console that Windows made for this process alone: kept open until a key
// is pressed, and asked before anything is deleted.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "utils/platform/console.hpp"
#include "utils/platform/wide_windows.hpp"

namespace corvix::platform {

namespace {

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

// Whether the window station of this process is one a person sees: not
// that of a service, nor of a task run whether or not anyone is logged on.
bool InteractiveSession() {
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  HWINSTA station = ::GetProcessWindowStation();
  if (station == nullptr ||
      !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) {
    return false;
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

// Shift, Ctrl and Alt alone (Alt+Tab to another window, say) answer nothing.
bool IsModifier(WORD key) { return key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU; }

void Say(HANDLE err, std::wstring_view text) {
  DWORD written = 0;
  ::WriteConsoleW(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The next key pressed in the console, ignoring modifiers alone and keys
// pressed before the call; 0 when none came within kConsoleWaitSeconds or
// the console cannot be read.
wchar_t NextKey(HANDLE in) {
  ::FlushConsoleInputBuffer(in);
  const ULONGLONG deadline = ::GetTickCount64() + kConsoleWaitSeconds * 1000ULL;
  for (;;) {
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) return 0;
    if (::WaitForSingleObject(in, static_cast<DWORD>(deadline - now)) != WAIT_OBJECT_0) return 0;
    INPUT_RECORD record;
    DWORD n = 0;
    if (!::ReadConsoleInputW(in, &record, 1, &n)) return 0;
    if (n == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        !IsModifier(record.Event.KeyEvent.wVirtualKeyCode)) {
      const wchar_t c = record.Event.KeyEvent.uChar.UnicodeChar;
      return c != 0 ? c : L'\r';
    }
  }
}

}  // namespace

bool InOwnConsole() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  // A caller that redirected any stream reads the results itself.
  if (!IsConsole(in) || !IsConsole(out) || !IsConsole(err)) return false;
  // A shell (cmd.exe, PowerShell) attached to the console keeps it open; it
  // counts as a second process here.
  DWORD processes[2];
  if (::GetConsoleProcessList(processes, 2) != 1) return false;
  // A console made without a window (CREATE_NO_WINDOW, or Wine without a
  // display) has nobody in front of it to press a key.
  if (::GetConsoleWindow() == nullptr) return false;
  return InteractiveSession();
}

void WaitForKeyIfOwnConsole() {
  if (!InOwnConsole()) return;
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  Say(err, L"\nPress any key to close (it closes by itself in a minute) . . . ");
  (void)NextKey(::GetStdHandle(STD_INPUT_HANDLE));
  Say(err, L"\n");
}

bool StderrIsTerminal() { return IsConsole(::GetStdHandle(STD_ERROR_HANDLE)); }

bool AskOnConsole(std::string_view question) {
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  Say(err, wide::Widen(question));
  const wchar_t answer = NextKey(::GetStdHandle(STD_INPUT_HANDLE));
  const bool yes = answer == L'y' || answer == L'Y';
  Say(err, yes ? L"y\n" : L"\n");
  return yes;
}

}  // namespace corvix::platform
