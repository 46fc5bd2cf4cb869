// Children started by Child, and a few file helpers, on Windows, for the
// tests.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <string>

#include "tests/support/launch_windows.hpp"
#include "tests/support/system.hpp"
#include "tests/support/test_support.hpp"

namespace corvix::testing {

namespace {

HANDLE OpenInheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The system's text for an error code, without its line end.
std::string SystemText(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  for (DWORD i = 0; i < n; ++i) text += buf[i] < 0x80 ? static_cast<char>(buf[i]) : '?';
  if (buf != nullptr) ::LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

int CurrentProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

long SetOpenFileLimit(long /*limit*/) { return -1; }

}  // namespace corvix::testing

namespace corvix::testing {

bool MakeSymlink(const std::string& target, const std::string& link, bool target_is_dir) {
  DWORD flags = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (target_is_dir) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (!::CreateSymbolicLinkW(Widen(link).c_str(), Widen(target).c_str(), flags)) return false;
  // Some systems (Wine) report success and make nothing.
  return ::GetFileAttributesW(Widen(link).c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// Wine's own call that names a Windows path as the host system does; null
// elsewhere.
using UnixNameFn = char*(__cdecl*)(const wchar_t*);
UnixNameFn UnixName() {
  HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return nullptr;
  return reinterpret_cast<UnixNameFn>(
      reinterpret_cast<void*>(::GetProcAddress(kernel32, "wine_get_unix_file_name")));
}

}  // namespace

std::string HostPath(const std::string& path) {
  const UnixNameFn unix_name = UnixName();
  if (unix_name == nullptr) return {};
  char* name = unix_name(Widen(path).c_str());
  if (name == nullptr) return {};
  std::string host(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return host;
}

bool RunHostShell(const std::string& command) {
  if (UnixName() == nullptr) return false;
  // Wine starts a program of the host by its path through drive Z: and
  // splits the command line into its arguments as Windows does. It gives
  // no handle to wait on such a program with, so the shell tells its exit
  // status in a file of its own once it is done.
  static std::atomic<unsigned> count{0};
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return false;
  const std::string done = platform::wide::Narrow(std::wstring_view(temp, n)) + "corvix-host-" +
                           std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(count++);
  const std::string host_done = HostPath(done);
  if (host_done.empty()) return false;
  const std::wstring shell = L"Z:\\bin\\sh";
  std::wstring line = L"sh -c \"(" + Widen(command) + L"); echo $? > '" + Widen(host_done) +
                      L".part' && mv '" + Widen(host_done) + L".part' '" + Widen(host_done) +
                      L"'\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(shell.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi)) {
    return false;
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  const std::wstring wdone = Widen(done);
  for (int waited = 0; ::GetFileAttributesW(wdone.c_str()) == INVALID_FILE_ATTRIBUTES; ++waited) {
    if (waited > 120 * 1000 / 5) return false;
    ::Sleep(5);
  }
  const std::string status = ReadText(done);
  ::DeleteFileW(wdone.c_str());
  return status == "0\n";
}

std::vector<std::string> LinkRefusalReasons() { return {SystemText(ERROR_CANT_RESOLVE_FILENAME)}; }

bool MakeReadOnly(const std::string& path) {
  const std::wstring w = Widen(path);
  const DWORD attributes = ::GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return ::SetFileAttributesW(w.c_str(), attributes | FILE_ATTRIBUTE_READONLY) != 0;
}

namespace {

// The handle a child gets for one standard stream; the parent closes it
// once the child has started (a value open nowhere needs no closing).
HANDLE StreamHandle(Stream how, const std::string& file, bool& close_after) {
  close_after = true;
  switch (how) {
    case Stream::kCaptured:
      return OpenInheritable(Widen(file), GENERIC_WRITE, CREATE_ALWAYS);
    case Stream::kClosed: {
      // The value of a handle just closed: open nowhere, in this process or
      // the child's, until something new gets that value.
      HANDLE h = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
      ::CloseHandle(h);
      close_after = false;
      return h;
    }
    case Stream::kBrokenPipe: {
      SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
      HANDLE r = nullptr;
      HANDLE w = nullptr;
      if (!::CreatePipe(&r, &w, &sa, 0)) return INVALID_HANDLE_VALUE;
      ::CloseHandle(r);
      return w;
    }
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

Child::Child(const std::vector<std::string>& args, const std::string& cwd,
             const ChildSetup& setup) {
  if (setup.unprivileged) {
    start_error_ = "no unprivileged user to run as here";
    return;
  }
  bool close_out = false;
  bool close_err = false;
  HANDLE in = OpenInheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  // A closed stream's value is taken after the others are open, so that
  // none of them gets that very value (Wine hands it out again at once).
  HANDLE out = nullptr;
  if (setup.out != Stream::kClosed) {
    out = setup.out == Stream::kCaptured && !setup.out_file.empty()
              ? OpenInheritable(Widen(setup.out_file), GENERIC_WRITE, OPEN_EXISTING)
              : StreamHandle(setup.out, io_.Sub("stdout"), close_out);
    if (!setup.out_file.empty()) close_out = true;
  }
  HANDLE err = nullptr;
  if (setup.err != Stream::kClosed) err = StreamHandle(setup.err, io_.Sub("stderr"), close_err);
  if (setup.out == Stream::kClosed) out = StreamHandle(setup.out, {}, close_out);
  if (setup.err == Stream::kClosed) err = StreamHandle(setup.err, {}, close_err);
  STARTUPINFOW si{};
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  // A loaded system (Wine starting a process under a busy wineserver) may
  // fail a start that succeeds a moment later.
  bool ok = false;
  DWORD error = 0;
  for (int tries = 1;; ++tries) {
    ok = Launch(args, cwd, si, true, 0, pi);
    if (ok) break;
    error = ::GetLastError();
    if (tries == kStartTries) break;
    ::Sleep(static_cast<DWORD>(250 * tries));
  }
  ::CloseHandle(in);
  if (close_out) ::CloseHandle(out);
  if (close_err) ::CloseHandle(err);
  if (!ok) {
    start_error_ = "CreateProcess failed " + std::to_string(kStartTries) +
                   " times, last with error " + std::to_string(error) + " (" + SystemText(error) +
                   ")";
    return;
  }
  ::CloseHandle(pi.hThread);
  handle_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
}

Child::~Child() {
  if (handle_ == 0) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  ::TerminateProcess(h, 137);
  ::WaitForSingleObject(h, INFINITE);
  ::CloseHandle(h);
}

bool Child::Running() const {
  return handle_ != 0 &&
         ::WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), 0) == WAIT_TIMEOUT;
}

std::string Child::ErrSoFar() const { return ReadText(io_.Sub("stderr")); }

bool Child::Signal(int /*number*/) { return false; }

std::optional<RunResult> Child::Wait(int limit_ms) {
  if (handle_ == 0) return std::nullopt;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  const DWORD wait = limit_ms == kForever ? INFINITE : static_cast<DWORD>(limit_ms);
  if (::WaitForSingleObject(h, wait) != WAIT_OBJECT_0) {
    ::TerminateProcess(h, 137);
    ::WaitForSingleObject(h, INFINITE);
    ::CloseHandle(h);
    handle_ = 0;
    return std::nullopt;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(h, &code);
  ::CloseHandle(h);
  handle_ = 0;
  RunResult result;
  result.exit_code = static_cast<int>(code);
  result.out = ReadText(io_.Sub("stdout"));
  result.err = ReadText(io_.Sub("stderr"));
  return result;
}

}  // namespace corvix::testing
