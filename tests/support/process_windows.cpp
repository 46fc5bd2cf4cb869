// Running a child process on Windows, for the end-to-end tests.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "tests/support/test_support.hpp"

namespace corvix::testing {

namespace {

std::wstring Widen(std::string_view s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Quotes one argument the way CommandLineToArgvW reads it back.
void AppendQuotedArg(std::wstring& cmd, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      cmd.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      cmd.append(backslashes * 2 + 1, L'\\');
    } else {
      cmd.append(backslashes, L'\\');
    }
    cmd += arg[i];
  }
  cmd += L'"';
}

HANDLE OpenInheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int CurrentProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

long SetOpenFileLimit(long /*limit*/) { return -1; }

RunResult RunCommand(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& stdout_path) {
  RunResult result;
  TempDir io;
  const std::string out_path = io.Sub("stdout");
  const std::string err_path = io.Sub("stderr");
  std::wstring cmd;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) cmd += L' ';
    AppendQuotedArg(cmd, Widen(args[i]));
  }
  HANDLE in = OpenInheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = stdout_path.empty()
                   ? OpenInheritable(Widen(out_path), GENERIC_WRITE, CREATE_ALWAYS)
                   : OpenInheritable(Widen(stdout_path), GENERIC_WRITE, OPEN_EXISTING);
  HANDLE err = OpenInheritable(Widen(err_path), GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  const std::wstring app = Widen(args[0]);
  const std::wstring dir = Widen(cwd);
  const BOOL ok = ::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   dir.c_str(), &si, &pi);
  ::CloseHandle(in);
  ::CloseHandle(out);
  ::CloseHandle(err);
  if (!ok) return result;
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  result.exit_code = static_cast<int>(code);
  result.out = ReadText(out_path);
  result.err = ReadText(err_path);
  return result;
}

}  // namespace corvix::testing

namespace corvix::testing {

bool MakeSymlink(const std::string& target, const std::string& link, bool target_is_dir) {
  DWORD flags = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (target_is_dir) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (!::CreateSymbolicLinkW(Widen(link).c_str(), Widen(target).c_str(), flags)) return false;
  // Some systems (Wine) report success and make nothing.
  return ::GetFileAttributesW(Widen(link).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeReadOnly(const std::string& path) {
  const std::wstring w = Widen(path);
  const DWORD attributes = ::GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return ::SetFileAttributesW(w.c_str(), attributes | FILE_ATTRIBUTE_READONLY) != 0;
}

}  // namespace corvix::testing
