#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/system.hpp"

namespace corvix::testing {

bool MountSmallFilesystem(const std::string& dir, std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes);
  return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

void Unmount(const std::string& dir) { ::umount2(dir.c_str(), MNT_DETACH); }

bool ReserveSpace(const std::string& file, std::size_t bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0;
  ::close(fd);
  return ok;
}

std::string FullDevice() { return Exists("/dev/full") ? "/dev/full" : ""; }

void SetEnv(const std::string& name, const char* value) {
  if (value != nullptr) {
    ::setenv(name.c_str(), value, 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

bool MakeDeepTree(const std::string& dir, int depth) {
  // Each level is made relative to the one above, so no path is ever long.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    if (::mkdirat(fd, "d", 0755) != 0 && errno != EEXIST) {
      ::close(fd);
      return false;
    }
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return false;
  const int file = ::openat(fd, "leaf.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::close(fd);
  if (file < 0) return false;
  ::close(file);
  return true;
}

namespace {

// The user unprivileged children run as.
bool Nobody(uid_t& uid, gid_t& gid) {
  const struct passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) return false;
  uid = pw->pw_uid;
  gid = pw->pw_gid;
  return true;
}

// chdir that also reaches a directory whose path is longer than PATH_MAX,
// one element at a time. For the child, between fork and exec.
bool ChangeDirectory(const std::string& path) {
  if (::chdir(path.c_str()) == 0) return true;
  if (errno != ENAMETOOLONG) return false;
  if (!path.empty() && path[0] == '/' && ::chdir("/") != 0) return false;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i && ::chdir(path.substr(i, j - i).c_str()) != 0) return false;
    i = j + 1;
  }
  return true;
}

// Sets up one standard stream of the child: captured in file, or in an
// existing file (given) opened as it is.
void SetUpStream(Stream how, int fd, const std::string& file, const std::string& given = {}) {
  switch (how) {
    case Stream::kCaptured: {
      const int f = given.empty() ? ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                  : ::open(given.c_str(), O_WRONLY);
      if (f < 0) ::_exit(127);
      ::dup2(f, fd);
      ::close(f);
      break;
    }
    case Stream::kClosed:
      ::close(fd);
      break;
    case Stream::kBrokenPipe: {
      int p[2];
      if (::pipe(p) != 0) ::_exit(127);
      ::close(p[0]);
      ::dup2(p[1], fd);
      ::close(p[1]);
      break;
    }
  }
}

}  // namespace

Child::Child(const std::vector<std::string>& args, const std::string& cwd,
             const ChildSetup& setup) {
  const std::string out_path = io_.Sub("stdout");
  const std::string err_path = io_.Sub("stderr");
  uid_t uid = 0;
  gid_t gid = 0;
  if (setup.unprivileged && !Nobody(uid, gid)) {
    start_error_ = "no user nobody here";
    return;
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // A loaded system may refuse a new process for a moment.
  pid_t pid = -1;
  for (int tries = 1;; ++tries) {
    pid = ::fork();
    if (pid >= 0 || errno != EAGAIN || tries == kStartTries) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250 * tries));
  }
  if (pid < 0) {
    start_error_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0) ::_exit(127);
    ::dup2(in, 0);
    ::close(in);
    // The captured files are made before the user changes, so they stay
    // the test's own.
    SetUpStream(setup.out, 1, out_path, setup.out_file);
    SetUpStream(setup.err, 2, err_path);
    const auto limit = [](int resource, rlim_t value) {
      struct rlimit rl;
      rl.rlim_cur = value;
      rl.rlim_max = value;
      if (::setrlimit(resource, &rl) != 0) ::_exit(126);
    };
    if (setup.limits.address_space != 0) limit(RLIMIT_AS, setup.limits.address_space);
    if (setup.limits.cpu_seconds != 0) {
      limit(RLIMIT_CPU, static_cast<rlim_t>(setup.limits.cpu_seconds));
    }
    if (setup.limits.file_size != 0) limit(RLIMIT_FSIZE, setup.limits.file_size);
    // A child that a test ends with SIGQUIT leaves no core file behind.
    struct rlimit no_core {};
    (void)::setrlimit(RLIMIT_CORE, &no_core);
    // The test process may hold these off or ignore them; the child starts
    // as a shell would start it.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (setup.unprivileged &&
        (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
      ::_exit(126);
    }
    if (!ChangeDirectory(cwd)) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  handle_ = pid;
}

Child::~Child() {
  if (handle_ != 0) {
    ::kill(static_cast<pid_t>(handle_), SIGKILL);
    int status = 0;
    ::waitpid(static_cast<pid_t>(handle_), &status, 0);
  }
}

bool Child::Running() const {
  if (handle_ == 0) return false;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the child to be collected by Wait.
    if (::waitid(P_PID, static_cast<id_t>(handle_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid == 0;
    }
    if (errno != EINTR) return false;
  }
}

std::string Child::ErrSoFar() const { return ReadText(io_.Sub("stderr")); }

bool Child::Signal(int number) {
  return handle_ != 0 && ::kill(static_cast<pid_t>(handle_), number) == 0;
}

bool CanLimitFileSize() { return true; }

std::vector<EndingSignal> EndingSignals() {
  return {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}};
}

std::optional<RunResult> Child::Wait(int limit_ms) {
  if (handle_ == 0) return std::nullopt;
  const auto pid = static_cast<pid_t>(handle_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  int status = 0;
  struct rusage usage {};
  for (;;) {
    const pid_t got = ::wait4(pid, &status, limit_ms == kForever ? 0 : WNOHANG, &usage);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) return std::nullopt;
    if (got < 0 || limit_ms == kForever) continue;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      handle_ = 0;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  handle_ = 0;
  RunResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadText(io_.Sub("stdout"));
  result.err = ReadText(io_.Sub("stderr"));
  result.peak_kib = usage.ru_maxrss;
  return result;
}

bool CanRunUnprivileged() {
  uid_t uid;
  gid_t gid;
  return ::geteuid() == 0 && Nobody(uid, gid);
}

bool GiveToUnprivileged(const std::string& path) {
  uid_t uid;
  gid_t gid;
  return Nobody(uid, gid) && ::lchown(path.c_str(), uid, gid) == 0;
}

bool SetMode(const std::string& path, unsigned mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

std::string ShortName(const std::string&) { return {}; }

bool MakeSocket(const std::string& path) {
  struct sockaddr_un addr {};
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::bind(fd, reinterpret_cast<const struct sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

DeepDir::DeepDir(const std::string& root, std::size_t min_length) : path_(root) {
  const std::string name(200, 'd');
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd >= 0 && path_.size() <= min_length) {
    if (::mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST) break;
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    path_ += "/" + name;
  }
  if (fd >= 0 && path_.size() > min_length) {
    fd_ = fd;
  } else if (fd >= 0) {
    ::close(fd);
  }
}

DeepDir::~DeepDir() {
  if (fd_ >= 0) ::close(fd_);
}

bool DeepDir::Mkdir(const std::string& rel) {
  return ::mkdirat(fd_, rel.c_str(), 0755) == 0 || errno == EEXIST;
}

bool DeepDir::Write(const std::string& rel, const std::string& content) {
  if (const std::size_t slash = rel.find('/'); slash != std::string::npos) {
    if (!Mkdir(rel.substr(0, slash))) return false;
  }
  const int f = ::openat(fd_, rel.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (f < 0) return false;
  const bool ok =
      ::write(f, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(f);
  return ok;
}

bool DeepDir::Symlink(const std::string& target, const std::string& rel) {
  return ::symlinkat(target.c_str(), fd_, rel.c_str()) == 0;
}

std::optional<std::string> DeepDir::Read(const std::string& rel) const {
  const int f = ::openat(fd_, rel.c_str(), O_RDONLY | O_CLOEXEC);
  if (f < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(f, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(f);
  return out;
}

bool RunMeasured(const std::vector<std::string>& args, const std::string& cwd,
                 const RunLimits& limits, RunResult& result, long* peak_kib) {
  ChildSetup setup;
  setup.limits = limits;
  Child child(args, cwd, setup);
  std::optional<RunResult> got = child.Wait(Child::kForever);
  if (!got) return false;
  result = std::move(*got);
  if (peak_kib != nullptr) *peak_kib = result.peak_kib;
  return true;
}

}  // namespace corvix::testing
