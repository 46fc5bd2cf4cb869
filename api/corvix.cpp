// The library call behind the command: one run of the pipeline in a chosen
// directory, with the log opened there and the outcome gathered for the
// caller.
#include "corvix/corvix.hpp"
#include "corvix/version.hpp"

#include <utility>

#include "domain/model/back_up_file/back_file.hpp"
#include "infra/verror/err.hpp"
#include "utils/log/logger.hpp"
#include "utils/platform/fs.hpp"
#include "utils/utils.hpp"

namespace corvix {

namespace {

using back_up_file::Report;

constexpr std::string_view kLogFile = "./backupfile.log";

RunStatus StatusOf(Report report) {
  switch (report) {
    case Report::kWritten:
      return RunStatus::kReported;
    case Report::kNotWritten:
      return RunStatus::kReportNotWritten;
    case Report::kNoBackupFile:
      return RunStatus::kNoBackupFile;
    case Report::kUnreadable:
      return RunStatus::kBackupFileUnreadable;
    case Report::kPipelineError:
      break;
  }
  return RunStatus::kFailed;
}

RunOutcome NotStarted(std::string cause) {
  RunOutcome out;
  out.status = RunStatus::kNotStarted;
  out.cause = std::move(cause);
  return out;
}

// Makes dir the current directory for as long as it lives, and puts the
// former one back.
class ScopedChdir {
 public:
  ScopedChdir() = default;
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;
  ~ScopedChdir() {
    if (!former_.empty()) (void)platform::Chdir(former_);
  }

  Err Enter(std::string_view dir, const std::string& former) {
    if (Err err = platform::Chdir(dir); !err.ok()) return err;
    former_ = former;
    return {};
  }

 private:
  std::string former_;
};

// The pipeline in the current directory, with its closing record.
RunOutcome RunHere(const std::string& package) {
  back_up_file::Outcome o = back_up_file::GetDeviceDataV2(package);
  RunOutcome out;
  if (!o.err.ok()) {
    log::Error.Printf("input arg:%s err:%+v", package, o.err);
    if (const verror::Error* coded = o.err.AsError(); coded != nullptr) {
      out.error_code = static_cast<int>(coded->GetCode());
    }
    out.error_text = o.err.Text();
  } else {
    log::Info.Printf("input arg:%s", package);
  }
  out.status = StatusOf(o.report);
  out.printed = out.status == RunStatus::kReported;
  if (out.status == RunStatus::kReported || out.status == RunStatus::kReportNotWritten) {
    out.report = utils::PrintJson({{"backup", o.backup}, {"master", o.master}}) + "\n";
  }
  out.master = std::move(o.master);
  out.backup = std::move(o.backup);
  out.cause = std::move(o.cause);
  return out;
}

}  // namespace

const char* Version() noexcept { return kVersion; }

RunOutcome Run(std::string_view package_arg, const RunOptions& options) {
  const bool elsewhere = options.check || (!options.workdir.empty() && options.workdir != ".");
  std::string package(package_arg);
  std::string former;
  if (elsewhere) {
    auto [cwd, err] = platform::Getwd();
    if (!err.ok()) return NotStarted("cannot tell the current directory: " + err.Text());
    former = std::move(cwd);
    // The package is named from where the caller stands.
    if (!package.empty() && !platform::IsAbs(package)) package = platform::Join({former, package});
  }

  if (options.check) {
    auto [dir, err] = platform::MakeTempDir();
    if (!err.ok()) return NotStarted("cannot make a temporary directory: " + err.Text());
    RunOutcome out;
    {
      ScopedChdir in;
      if (Err enter = in.Enter(dir, former); !enter.ok()) {
        out = NotStarted("cannot enter " + dir + ": " + enter.Text());
      } else {
        // No log: its records would go with the directory.
        log::Shutdown();
        out = RunHere(package);
      }
    }
    if (Err rm = platform::RemoveAll(dir); !rm.ok() && out.cause.empty()) {
      out.cause = "the temporary directory " + dir + " was not removed: " + rm.Text();
    }
    return out;
  }

  ScopedChdir in;
  if (elsewhere) {
    if (Err err = in.Enter(options.workdir, former); !err.ok()) {
      return NotStarted("cannot enter the working directory " + options.workdir + ": " +
                        err.Text());
    }
  }
  log::Shutdown();
  log::Init();
  const bool log_open = log::IsOpen();
  RunOutcome out = RunHere(package);
  log::Shutdown();
  if (log_open) {
    out.log_path =
        elsewhere ? platform::Join({options.workdir, "backupfile.log"}) : std::string(kLogFile);
  }
  return out;
}

}  // namespace corvix
