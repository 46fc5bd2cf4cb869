#include "tests/support/launch_windows.hpp"

namespace corvix::testing {

namespace {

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

}  // namespace

bool Launch(const std::vector<std::string>& args, const std::string& cwd, STARTUPINFOW& startup,
            bool inherit_handles, DWORD creation_flags, PROCESS_INFORMATION& process) {
  std::wstring cmd;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) cmd += L' ';
    AppendQuotedArg(cmd, Widen(args[i]));
  }
  startup.cb = sizeof startup;
  const std::wstring app = Widen(args[0]);
  const std::wstring dir = Widen(cwd);
  return ::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, inherit_handles ? TRUE : FALSE,
                          creation_flags, nullptr, dir.c_str(), &startup, &process) != 0;
}

}  // namespace corvix::testing
