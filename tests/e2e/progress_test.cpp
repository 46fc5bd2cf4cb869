// The progress line of the command: shown on standard error when that is a
// terminal (here a pseudo-terminal the test reads), wiped before the report
// or the closing line, and never shown when standard error is redirected.
// Standard output is the same either way.
//
// CORVIX_PROGRESS_DELAY_MS=0 (read by builds with the tests only) shows the
// line from the run's first news on instead of a second into the run, so
// that a package of a few MiB shows it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.hpp"

namespace corvix {
namespace {

using e2e::Package;
using testing::TempDir;

struct PtyRun {
  int exit_code = -1;
  std::string out;     // standard output, through a pipe
  std::string screen;  // what the terminal received on standard error
};

// Runs args in cwd with standard error on a new pseudo-terminal (raw: no
// line-end translation), standard output on a pipe and standard input from
// /dev/null, with the given extra environment.
PtyRun RunOnTerminal(const std::vector<std::string>& args, const std::string& cwd,
                     const std::vector<std::pair<std::string, std::string>>& env) {
  PtyRun r;
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed: errno " << errno;
    return r;
  }
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  int out_pipe[2];
  if (::pipe(out_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return r;
  }
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(slave, 2);
    ::close(master);
    ::close(out_pipe[0]);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(slave);
  ::close(out_pipe[1]);
  pollfd fds[2] = {{master, POLLIN, 0}, {out_pipe[0], POLLIN, 0}};
  std::string* into[2] = {&r.screen, &r.out};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    if (::poll(fds, 2, 60000) <= 0) {
      ADD_FAILURE() << "the run wrote nothing for a minute";
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        // The end of the pipe, or EIO once the terminal's last writer left.
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

// The test-only knob, set for the redirected runs as for the terminal ones.
class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("CORVIX_PROGRESS_DELAY_MS", "0", 1); }
  void TearDown() override { ::unsetenv("CORVIX_PROGRESS_DELAY_MS"); }
  const std::vector<std::pair<std::string, std::string>> kNoDelay = {
      {"CORVIX_PROGRESS_DELAY_MS", "0"}};
};

// Checks what a terminal got from a run that showed its line: lines each
// starting at the line's start ("\r"), then spaces over the longest and the
// cursor back at the start, nothing after; no line feed. Returns the lines.
std::vector<std::string> ExpectShownAndWiped(const std::string& screen) {
  std::vector<std::string> lines;
  EXPECT_TRUE(screen.starts_with("\r")) << screen;
  EXPECT_TRUE(screen.ends_with("\r")) << screen;
  EXPECT_EQ(screen.find('\n'), std::string::npos) << screen;
  if (screen.size() < 2) return lines;
  for (std::size_t at = 1; at < screen.size();) {
    const std::size_t end = screen.find('\r', at);
    lines.push_back(screen.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_GE(lines.size(), 2u) << screen;
  if (lines.size() < 2) return lines;
  const std::string wipe = lines.back();
  lines.pop_back();
  std::size_t longest = 0;
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with("corvix: ")) << line;
    longest = std::max(longest, line.size());
  }
  EXPECT_EQ(wipe, std::string(longest, ' ')) << screen;
  return lines;
}

TEST_F(ProgressTest, TheLineIsShownAndWipedBeforeTheReport) {
  // big.zip: 1,502 entries, about 3 MiB.
  const std::string pkg = Package("big.zip");
  TempDir on_terminal;
  const PtyRun t = RunOnTerminal({testing::CorvixExe(), pkg}, on_terminal.path(), kNoDelay);
  ASSERT_EQ(t.exit_code, 0) << t.screen;
  // Standard output carries the report alone, as when redirected.
  TempDir redirected;
  const testing::RunResult r = testing::RunCommand({testing::CorvixExe(), pkg}, redirected.path());
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(t.out, r.out);
  EXPECT_EQ(r.out, e2e::Report("AA:BB:CC:00:00:02", "AA:BB:CC:00:00:01"));
  // Redirected, nothing is shown.
  EXPECT_EQ(r.err, "");

  const std::vector<std::string> lines = ExpectShownAndWiped(t.screen);
  ASSERT_FALSE(lines.empty());
  // The last line: every entry and byte out.
  const std::string& last = lines.back();
  EXPECT_TRUE(last.starts_with("corvix: unpacking  1502/1502 entries  ")) << last;
  EXPECT_NE(last.find(" MiB  100%"), std::string::npos) << last;
}

TEST_F(ProgressTest, TheLineIsWipedBeforeTheClosingLine) {
  // Unpacked, then the upgrade fails: the line that says so stands alone.
  const std::string pkg = Package("usrconfig-file.zip");
  TempDir on_terminal;
  const PtyRun t = RunOnTerminal({testing::CorvixExe(), pkg}, on_terminal.path(), kNoDelay);
  ASSERT_EQ(t.exit_code, 0) << t.screen;
  TempDir redirected;
  const testing::RunResult r = testing::RunCommand({testing::CorvixExe(), pkg}, redirected.path());
  EXPECT_EQ(t.out, r.out);
  EXPECT_EQ(t.out, "");
  ASSERT_TRUE(r.err.starts_with("corvix: copy user controller failed")) << r.err;
  // The terminal got the line, its wiping, then what the redirected run wrote.
  ASSERT_TRUE(t.screen.ends_with(r.err)) << t.screen;
  const std::vector<std::string> lines =
      ExpectShownAndWiped(t.screen.substr(0, t.screen.size() - r.err.size()));
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("corvix: unpacking  1/1 entries  ")) << lines.back();
}

TEST_F(ProgressTest, ARunShorterThanTheDelayShowsNothing) {
  TempDir on_terminal;
  const PtyRun t = RunOnTerminal({testing::CorvixExe(), Package("v14.zip")}, on_terminal.path(),
                                 {{"CORVIX_PROGRESS_DELAY_MS", "600000"}});
  EXPECT_EQ(t.exit_code, 0);
  EXPECT_EQ(t.out, e2e::Report("B", "M\\u003c\\u0026\\u003e"));
  EXPECT_EQ(t.screen, "");
}

TEST_F(ProgressTest, ACheckShowsTheSameLine) {
  TempDir on_terminal;
  const PtyRun t = RunOnTerminal({testing::CorvixExe(), "--check", Package("big.zip")},
                                 on_terminal.path(), kNoDelay);
  EXPECT_EQ(t.exit_code, 0);
  EXPECT_EQ(t.out, e2e::Report("AA:BB:CC:00:00:02", "AA:BB:CC:00:00:01"));
  const std::vector<std::string> lines = ExpectShownAndWiped(t.screen);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("corvix: unpacking  1502/1502 entries  ")) << lines.back();
}

}  // namespace
}  // namespace corvix
