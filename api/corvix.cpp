// The library call behind the command: one run of the pipeline in a chosen
// directory, held open for the run, with the directory locked, the log
// opened there and the outcome gathered for the caller.
#include "corvix/corvix.hpp"
#include "corvix/version.hpp"

#include <cstdint>
#include <span>
#include <utility>

#include "domain/model/back_up_file/back_file.hpp"
#include "infra/verror/err.hpp"
#include "run/context.hpp"
#include "run/log/logger.hpp"
#include "run/report.hpp"
#include "utils/platform/fs.hpp"
#include "utils/platform/interrupt.hpp"
#include "utils/platform/root.hpp"

namespace corvix {

namespace {

using back_up_file::Report;

constexpr std::string_view kLogFile = "./backupfile.log";

// Where the report goes when the host did not ask for it on standard
// output: nowhere, and always with success.
Err Discard(std::string_view /*text*/) { return {}; }

// The package of a run: a path, or bytes in memory named by a text.
struct PackageArg {
  std::string name;
  const std::span<const std::uint8_t>* memory = nullptr;
};

// Hands the host's wishes to the run.
void Prepare(RunContext& ctx, const RunOptions& options) {
  ctx.force_copy = options.force_copy;
  ctx.unpack_on_one_thread = options.unpack_on_one_thread;
  if (!options.report_to_stdout) ctx.report = &Discard;
  if (options.on_progress) {
    ctx.watch.on_progress = [&on_progress = options.on_progress](RunWatch::Phase phase,
                                                                 const RunWatch::Counts& c) {
      Progress p;
      p.phase = static_cast<Progress::Phase>(phase);
      p.entries_done = c.entries_done;
      p.entries_total = c.entries_total;
      p.bytes_done = c.bytes_done;
      p.bytes_total = c.bytes_total;
      on_progress(p);
    };
  }
  ctx.watch.cancel = options.cancel;
  ctx.watch.stop = options.cancelled;
  if (options.records == RecordSink::kCallback) {
    if (options.on_record) {
      ctx.log.SendTo(options.on_record);
    } else {
      ctx.log.SendTo([](std::string_view) {});
    }
  }
}

static_assert(static_cast<int>(Progress::Phase::kClearing) ==
              static_cast<int>(RunWatch::Phase::kClearing));
static_assert(static_cast<int>(Progress::Phase::kUnpacking) ==
              static_cast<int>(RunWatch::Phase::kUnpacking));
static_assert(static_cast<int>(Progress::Phase::kUpgrading) ==
              static_cast<int>(RunWatch::Phase::kUpgrading));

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
RunOutcome RunIn(RunContext& ctx, const PackageArg& arg) {
  const std::string& package = arg.name;
  back_up_file::Outcome o = arg.memory != nullptr
                                ? back_up_file::GetDeviceDataV2(ctx, package, *arg.memory)
                                : back_up_file::GetDeviceDataV2(ctx, package);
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
  out.status =
      ctx.watch.was_cancelled() && !o.err.ok() ? RunStatus::kCancelled : StatusOf(o.report);
  out.printed = out.status == RunStatus::kReported && ctx.report != &Discard;
  if (out.status == RunStatus::kReported || out.status == RunStatus::kReportNotWritten) {
    out.report = utils::PrintJson({{"backup", o.backup}, {"master", o.master}}) + "\n";
  }
  out.master = std::move(o.master);
  out.backup = std::move(o.backup);
  out.cause = std::move(o.cause);
  return out;
}

// Run and RunBytes: the run in its directory, as the options say.
RunOutcome RunPackage(const PackageArg& package, const RunOptions& options) {
  const bool elsewhere = options.check || (!options.workdir.empty() && options.workdir != ".");

  if (options.check) {
    auto [dir, err] = platform::MakeListedTempDir();
    if (!err.ok()) return NotStarted("cannot make a temporary directory: " + err.Text());
    RunOutcome out;
    {
      auto [root, open_err] = platform::Root::Open(dir);
      if (!open_err.ok()) {
        out = NotStarted("cannot enter " + dir + ": " + open_err.Text());
      } else {
        // No log: its records would go with the directory.
        RunContext ctx(std::move(root));
        Prepare(ctx, options);
        out = RunIn(ctx, package);
      }
    }
    if (Err rm = platform::RemoveAll(dir); !rm.ok() && out.cause.empty()) {
      out.cause = "the temporary directory " + dir + " was not removed: " + rm.Text();
    }
    platform::Unlist(dir);
    return out;
  }

  auto [root, open_err] = platform::Root::Open(elsewhere ? options.workdir : ".");
  if (!open_err.ok()) {
    return NotStarted("cannot enter the working directory " + options.workdir + ": " +
                      open_err.Text());
  }
  RunContext ctx(std::move(root));
  Prepare(ctx, options);
  auto [lock, lock_err] = LockWorkdir(ctx.root);
  if (!lock_err.ok()) {
    return NotStarted("cannot lock the working directory " +
                      (elsewhere ? options.workdir : std::string(".")) + ": " + lock_err.Text());
  }
  std::string log_error;
  if (options.records == RecordSink::kLogFile) {
    if (Err err = ctx.log.OpenIn(ctx.root, "backupfile.log", kLogFile); !err.ok()) {
      log_error = log::OpenFailedLine(err);
      (void)ctx.report(log_error);
    }
  }
  const bool log_open = options.records == RecordSink::kLogFile && ctx.log.active();
  RunOutcome out = RunIn(ctx, package);
  ctx.log.Close();
  if (log_open) {
    out.log_path =
        elsewhere ? platform::Join({options.workdir, "backupfile.log"}) : std::string(kLogFile);
  }
  if (Err err = ctx.log.WriteFailure(); !err.ok()) {
    // The log lacks the records from that write on, the closing one with
    // them: the caller hears it here.
    const std::string missing = "records are missing from the log: " + err.Text();
    out.cause = out.cause.empty() ? missing : out.cause + "; " + missing;
  }
  out.log_error = std::move(log_error);
  return out;
}

}  // namespace

const char* Version() noexcept { return kVersion; }

RunOutcome Run(std::string_view package_arg, const RunOptions& options) {
  const bool elsewhere = options.check || (!options.workdir.empty() && options.workdir != ".");
  PackageArg package{std::string(package_arg)};
  if (elsewhere && !package.name.empty() && !platform::IsAbs(package.name)) {
    // The package is named from where the caller stands.
    auto [cwd, err] = platform::Getwd();
    if (!err.ok()) return NotStarted("cannot tell the current directory: " + err.Text());
    package.name = platform::Join({cwd, package.name});
  }
  return RunPackage(package, options);
}

RunOutcome RunBytes(std::string_view bytes, std::string_view name, const RunOptions& options) {
  const std::span<const std::uint8_t> memory(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
  return RunPackage(PackageArg{std::string(name), &memory}, options);
}

}  // namespace corvix
