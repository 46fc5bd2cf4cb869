// The library call behind the command: one run of the pipeline in a chosen
// directory, held open for the run, with the directory locked, the log
// opened there and the outcome gathered for the caller.
#include "corvix/corvix.hpp"
#include "corvix/version.hpp"

#include <utility>

#include "domain/model/back_up_file/back_file.hpp"
#include "infra/verror/err.hpp"
#include "utils/log/logger.hpp"
#include "utils/platform/fs.hpp"
#include "utils/platform/root.hpp"
#include "utils/run_context.hpp"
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

// The file whose lock keeps a second run out of a working directory for as
// long as one runs there. Only the runs' own user can open it, so no one
// else can hold the directory; the log plays no part.
constexpr std::string_view kLockFile = "corvix.lock";

// Takes the working directory for this run: waits, saying so once on
// standard error, while another run holds it. The lock goes with the file.
Result<platform::File> LockWorkdir(const platform::Root& root) {
  using platform::OpenFlags;
  auto [file, err] = root.OpenFile(kLockFile,
                                   OpenFlags::kRead | OpenFlags::kWrite | OpenFlags::kCreate |
                                       OpenFlags::kNonBlock | OpenFlags::kNoFollow,
                                   0600);
  if (!err.ok()) return {{}, err};
  auto st = file.Stat();
  if (!st.ok()) return {{}, st.err};
  if (st.value.type != platform::FileType::kRegular || !st.value.mine) {
    return {{}, Err::Text(std::string(kLockFile) + " is not a file of this user's own; remove it")};
  }
  auto [held, lock_err] = file.LockExclusive(false);
  if (!lock_err.ok()) return {{}, lock_err};
  if (!held) {
    (void)platform::WriteStderr(
        "corvix: another run is using this directory (it holds ./corvix.lock); waiting for it "
        "to end\n");
    auto [waited, wait_err] = file.LockExclusive(true);
    if (!wait_err.ok()) return {{}, wait_err};
  }
  return {std::move(file), {}};
}

// The pipeline in ctx's directory, with its closing record.
RunOutcome RunIn(RunContext& ctx, const std::string& package) {
  back_up_file::Outcome o = back_up_file::GetDeviceDataV2(ctx, package);
  RunOutcome out;
  if (!o.err.ok()) {
    ctx.error.Printf("input arg:%s err:%+v", package, o.err);
    // The caller learns the real cause where the record keeps another text.
    const Err& failure = o.told.ok() ? o.err : o.told;
    if (const verror::Error* coded = failure.AsError(); coded != nullptr) {
      out.error_code = static_cast<int>(coded->GetCode());
    }
    out.error_text = failure.Text();
  } else {
    ctx.info.Printf("input arg:%s", package);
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
  if (elsewhere && !package.empty() && !platform::IsAbs(package)) {
    // The package is named from where the caller stands.
    auto [cwd, err] = platform::Getwd();
    if (!err.ok()) return NotStarted("cannot tell the current directory: " + err.Text());
    package = platform::Join({cwd, package});
  }

  if (options.check) {
    auto [dir, err] = platform::MakeTempDir();
    if (!err.ok()) return NotStarted("cannot make a temporary directory: " + err.Text());
    RunOutcome out;
    {
      auto [root, open_err] = platform::Root::Open(dir);
      if (!open_err.ok()) {
        out = NotStarted("cannot enter " + dir + ": " + open_err.Text());
      } else {
        // No log: its records would go with the directory.
        RunContext ctx(std::move(root));
        ctx.force_copy = options.force_copy;
        out = RunIn(ctx, package);
      }
    }
    if (Err rm = platform::RemoveAll(dir); !rm.ok() && out.cause.empty()) {
      out.cause = "the temporary directory " + dir + " was not removed: " + rm.Text();
    }
    return out;
  }

  auto [root, open_err] = platform::Root::Open(elsewhere ? options.workdir : ".");
  if (!open_err.ok()) {
    return NotStarted("cannot enter the working directory " + options.workdir + ": " +
                      open_err.Text());
  }
  RunContext ctx(std::move(root));
  ctx.force_copy = options.force_copy;
  auto [lock, lock_err] = LockWorkdir(ctx.root);
  if (!lock_err.ok()) {
    return NotStarted("cannot lock the working directory " +
                      (elsewhere ? options.workdir : std::string(".")) + ": " + lock_err.Text());
  }
  if (Err err = ctx.log.OpenIn(ctx.root, "backupfile.log", kLogFile); !err.ok()) {
    (void)ctx.report(log::OpenFailedLine(err));
  }
  const bool log_open = ctx.log.active();
  RunOutcome out = RunIn(ctx, package);
  ctx.log.Close();
  if (log_open) {
    out.log_path =
        elsewhere ? platform::Join({options.workdir, "backupfile.log"}) : std::string(kLogFile);
  }
  return out;
}

}  // namespace corvix
