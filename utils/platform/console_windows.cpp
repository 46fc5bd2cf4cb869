// Keeps a console that Windows made for this process alone open until a key
// is pressed.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "utils/platform/console.hpp"

namespace corvix::platform {

namespace {

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

// Shift, Ctrl and Alt alone (Alt+Tab to another window, say) close nothing.
bool IsModifier(WORD key) { return key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU; }

}  // namespace

void WaitForKeyIfOwnConsole() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  // A caller that redirected any stream reads the results itself.
  if (!IsConsole(in) || !IsConsole(out) || !IsConsole(err)) return;
  // A shell (cmd.exe, PowerShell) attached to the console keeps it open; it
  // counts as a second process here.
  DWORD processes[2];
  if (::GetConsoleProcessList(processes, 2) != 1) return;
  // A console made without a window (CREATE_NO_WINDOW, or Wine without a
  // display) has nobody in front of it to press a key.
  if (::GetConsoleWindow() == nullptr) return;

  static constexpr wchar_t kPrompt[] = L"\nPress any key to close . . . ";
  DWORD written = 0;
  ::WriteConsoleW(err, kPrompt, static_cast<DWORD>(sizeof kPrompt / sizeof kPrompt[0] - 1),
                  &written, nullptr);
  // Keys pressed while the run was working do not count.
  ::FlushConsoleInputBuffer(in);
  for (;;) {
    INPUT_RECORD record;
    DWORD n = 0;
    if (!::ReadConsoleInputW(in, &record, 1, &n) || n == 0) return;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        !IsModifier(record.Event.KeyEvent.wVirtualKeyCode)) {
      break;
    }
  }
  static constexpr wchar_t kEnd[] = L"\n";
  ::WriteConsoleW(err, kEnd, 1, &written, nullptr);
}

}  // namespace corvix::platform
