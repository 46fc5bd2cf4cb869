// Consoles of their own for child processes, and a key pressed in one.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>

#include "tests/support/console.hpp"
#include "tests/support/launch_windows.hpp"
#include "tests/support/test_support.hpp"

namespace corvix::testing {

namespace {

// Generous: a run waits a minute by itself, and a loaded machine is slow.
constexpr DWORD kEndLimitMs = 180000;

std::string Narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
  return s;
}

bool OwnOutputIsConsole() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

int CountLines(const std::string& path) {
  const std::string text = ReadText(path);
  int n = 0;
  for (char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

std::string ReadScreen() {
  HANDLE out =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return {};
  std::string screen;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (::GetConsoleScreenBufferInfo(out, &info)) {
    std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
      DWORD n = 0;
      ::ReadConsoleOutputCharacterW(out, row.data(), static_cast<DWORD>(row.size()), COORD{0, y},
                                    &n);
      std::wstring line = row.substr(0, n);
      line.erase(line.find_last_not_of(L' ') + 1);
      screen += Narrow(line) + "\n";
    }
  }
  ::CloseHandle(out);
  return screen;
}

bool PressKey(wchar_t key) {
  HANDLE in = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  INPUT_RECORD keys[2] = {};
  for (int i = 0; i < 2; ++i) {
    keys[i].EventType = KEY_EVENT;
    keys[i].Event.KeyEvent.bKeyDown = i == 0;
    keys[i].Event.KeyEvent.wRepeatCount = 1;
    const SHORT scan = ::VkKeyScanW(key);
    const WORD virtual_key = scan == -1 ? VK_SPACE : static_cast<WORD>(scan & 0xFF);
    keys[i].Event.KeyEvent.wVirtualKeyCode = virtual_key;
    keys[i].Event.KeyEvent.wVirtualScanCode =
        static_cast<WORD>(::MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC));
    keys[i].Event.KeyEvent.uChar.UnicodeChar = key;
  }
  DWORD n = 0;
  const bool ok = ::WriteConsoleInputW(in, keys, 2, &n) && n == 2;
  ::CloseHandle(in);
  return ok;
}

}  // namespace

// Reads the console of the running process pid and types key into it.
void ReadAndType(DWORD pid, std::string& screen, wchar_t key) {
  ::FreeConsole();
  if (::AttachConsole(pid)) {
    screen = ReadScreen();
    if (key != 0) PressKey(key);
    ::FreeConsole();
  }
}

// A window station nobody sees, with a desktop, for as long as it lives.
class UnseenStation {
 public:
  UnseenStation() {
    station_ = ::CreateWindowStationW(kStation, 0, WINSTA_ALL_ACCESS, nullptr);
    if (station_ == nullptr) return;
    HWINSTA mine = ::GetProcessWindowStation();
    HDESK my_desktop = ::GetThreadDesktop(::GetCurrentThreadId());
    if (!::SetProcessWindowStation(station_)) return;
    desktop_ = ::CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    // Whether a console made there gets a window at all, and whether the
    // station is indeed one nobody sees.
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    unseen_ = ::GetUserObjectInformationW(station_, UOI_FLAGS, &flags, sizeof flags, &needed) &&
              (flags.dwFlags & WSF_VISIBLE) == 0;
    if (desktop_ != nullptr && ::SetThreadDesktop(desktop_)) {
      ::FreeConsole();
      console_window_ = ::AllocConsole() && ::GetConsoleWindow() != nullptr;
      ::FreeConsole();
      ::SetThreadDesktop(my_desktop);
    }
    ::SetProcessWindowStation(mine);
  }
  ~UnseenStation() {
    if (desktop_ != nullptr) ::CloseDesktop(desktop_);
    if (station_ != nullptr) ::CloseWindowStation(station_);
  }
  UnseenStation(const UnseenStation&) = delete;
  UnseenStation& operator=(const UnseenStation&) = delete;

  // Why a run there would prove nothing, or empty.
  std::string Problem() const {
    if (station_ == nullptr || desktop_ == nullptr) return "no window station of its own here";
    if (!unseen_) return "a new window station is visible here";
    if (!console_window_) return "a console on another window station gets no window here";
    return {};
  }
  static constexpr wchar_t kStation[] = L"corvix-unseen";
  static constexpr wchar_t kDesktop[] = L"corvix-unseen\\Default";

 private:
  HWINSTA station_ = nullptr;
  HDESK desktop_ = nullptr;
  bool unseen_ = false;
  bool console_window_ = false;
};

OwnConsoleRun RunInOwnConsole(const std::vector<std::string>& args, const std::string& cwd,
                              const std::string& log, int log_lines, int settle_ms,
                              const ConsoleSteps& steps) {
  OwnConsoleRun run;
  if (OwnOutputIsConsole()) {
    // Reading another console means leaving this one, and this test's own
    // report would go with it.
    run.why = "the test's standard output is a console; run it with its output redirected";
    return run;
  }
  // A console of one's own comes with a window only where the system can
  // show one (not under Wine without a display).
  ::FreeConsole();
  const bool windows_shown = ::AllocConsole() && ::GetConsoleWindow() != nullptr;
  ::FreeConsole();
  if (!windows_shown) {
    run.why = "a new console gets no window here (Wine without a display?)";
    return run;
  }
  std::optional<UnseenStation> unseen;
  std::wstring desktop = UnseenStation::kDesktop;
  if (steps.unseen_station) {
    unseen.emplace();
    run.why = unseen->Problem();
    if (!run.why.empty()) return run;
  }
  run.supported = true;
  STARTUPINFOW si{};
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  if (unseen) si.lpDesktop = desktop.data();
  PROCESS_INFORMATION pi{};
  if (!Launch(args, cwd, si, false, CREATE_NEW_CONSOLE, pi)) {
    run.why = "CreateProcess failed: " + std::to_string(::GetLastError());
    return run;
  }
  if (!steps.answer.empty() &&
      ::WaitForSingleObject(pi.hProcess, static_cast<DWORD>(settle_ms)) == WAIT_TIMEOUT) {
    // The answer is typed once the question shows.
    for (DWORD waited = 0; waited < kEndLimitMs; waited += 250) {
      ReadAndType(pi.dwProcessId, run.question_screen, 0);
      if (run.question_screen.find(steps.question) != std::string::npos) {
        for (const wchar_t key : steps.answer)
          ReadAndType(pi.dwProcessId, run.question_screen, key);
        break;
      }
      if (::WaitForSingleObject(pi.hProcess, 250) == WAIT_OBJECT_0) break;
    }
  }
  // The run's last record is written before it looks at its console; the
  // process is not touched (attaching to its console would make it shared)
  // until it has had settle_ms more to finish or to start waiting.
  bool logged = false;
  for (DWORD waited = 0; waited < kEndLimitMs; waited += 50) {
    if (CountLines(log) >= log_lines) {
      logged = true;
      break;
    }
    if (::WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) break;
  }
  if (logged) {
    run.waited = ::WaitForSingleObject(pi.hProcess, static_cast<DWORD>(settle_ms)) == WAIT_TIMEOUT;
  }
  if (run.waited && steps.while_waiting) steps.while_waiting();
  if (::WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
    ReadAndType(pi.dwProcessId, run.screen, steps.press_key ? L' ' : 0);
  }
  if (::WaitForSingleObject(pi.hProcess, kEndLimitMs) == WAIT_OBJECT_0) {
    run.ended = true;
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    run.exit_code = static_cast<int>(code);
  } else {
    ::TerminateProcess(pi.hProcess, 1);
    ::WaitForSingleObject(pi.hProcess, kEndLimitMs);
  }
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  return run;
}

std::string ExeManifest(const std::string& exe) {
  HMODULE module = ::LoadLibraryExW(Widen(exe).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return {};
  std::string text;
  if (HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    if (HGLOBAL loaded = ::LoadResource(module, found)) {
      const auto* bytes = static_cast<const char*>(::LockResource(loaded));
      if (bytes != nullptr) text.assign(bytes, ::SizeofResource(module, found));
    }
  }
  ::FreeLibrary(module);
  return text;
}

OwnConsoleRun RunRedirectedInOwnConsole(const std::vector<std::string>& args,
                                        const std::string& cwd) {
  OwnConsoleRun run;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  TempDir io;
  auto open = [&](const std::string& path, DWORD access, DWORD disposition) {
    return ::CreateFileW(Widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE out = open(io.Sub("stdout"), GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = open(io.Sub("stderr"), GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW si{};
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  const bool ok = Launch(args, cwd, si, true, CREATE_NEW_CONSOLE, pi);
  ::CloseHandle(in);
  ::CloseHandle(out);
  ::CloseHandle(err);
  if (!ok) {
    run.why = "CreateProcess failed: " + std::to_string(::GetLastError());
    return run;
  }
  run.supported = true;
  run.ended = ::WaitForSingleObject(pi.hProcess, kEndLimitMs) == WAIT_OBJECT_0;
  if (run.ended) {
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    run.exit_code = static_cast<int>(code);
  } else {
    ::TerminateProcess(pi.hProcess, 1);
    ::WaitForSingleObject(pi.hProcess, kEndLimitMs);
  }
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  return run;
}

}  // namespace corvix::testing
