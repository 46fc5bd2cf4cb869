// The C interface (corvix/corvix.h) over corvix::Run: the options and the
// outcome live behind opaque pointers, and nothing thrown (the allocator's
// bad_alloc is all that can be) crosses into C.
#include "corvix/corvix.h"

#include <new>
#include <string>
#include <utility>

#include "corvix/corvix.hpp"
#include "corvix/version.hpp"

struct corvix_options {
  corvix::RunOptions options;
};

struct corvix_outcome {
  corvix::RunOutcome outcome;
};

namespace {

using corvix::RunStatus;

static_assert(static_cast<int>(RunStatus::kReported) == CORVIX_REPORTED);
static_assert(static_cast<int>(RunStatus::kReportNotWritten) == CORVIX_REPORT_NOT_WRITTEN);
static_assert(static_cast<int>(RunStatus::kNoBackupFile) == CORVIX_NO_BACKUP_FILE);
static_assert(static_cast<int>(RunStatus::kBackupFileUnreadable) == CORVIX_BACKUP_FILE_UNREADABLE);
static_assert(static_cast<int>(RunStatus::kFailed) == CORVIX_FAILED);
static_assert(static_cast<int>(RunStatus::kNotStarted) == CORVIX_NOT_STARTED);

const char* Text(const corvix_outcome* o, std::string corvix::RunOutcome::*field) {
  return o == nullptr ? "" : (o->outcome.*field).c_str();
}

}  // namespace

extern "C" {

const char* corvix_version(void) { return corvix::Version(); }

const char* corvix_status_name(corvix_status status) {
  switch (status) {
    case CORVIX_REPORTED:
      return "reported";
    case CORVIX_REPORT_NOT_WRITTEN:
      return "report-not-written";
    case CORVIX_NO_BACKUP_FILE:
      return "no-backup-file";
    case CORVIX_BACKUP_FILE_UNREADABLE:
      return "backup-file-unreadable";
    case CORVIX_FAILED:
      return "failed";
    case CORVIX_NOT_STARTED:
      return "not-started";
  }
  return "unknown";
}

corvix_options* corvix_options_new(void) { return new (std::nothrow) corvix_options; }

void corvix_options_free(corvix_options* options) { delete options; }

int corvix_options_set_workdir(corvix_options* options, const char* workdir) {
  if (options == nullptr) return -1;
  try {
    options->options.workdir = workdir == nullptr ? "" : workdir;
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

int corvix_options_set_check(corvix_options* options, int check) {
  if (options == nullptr) return -1;
  options->options.check = check != 0;
  return 0;
}

corvix_outcome* corvix_run(const char* package, const corvix_options* options) {
  auto* out = new (std::nothrow) corvix_outcome;
  if (out == nullptr) return nullptr;
  try {
    const corvix::RunOptions defaults;
    out->outcome = corvix::Run(package == nullptr ? "" : package,
                               options == nullptr ? defaults : options->options);
  } catch (const std::bad_alloc&) {
    delete out;
    return nullptr;
  }
  return out;
}

void corvix_outcome_free(corvix_outcome* outcome) { delete outcome; }

corvix_status corvix_outcome_status(const corvix_outcome* outcome) {
  if (outcome == nullptr) return CORVIX_NOT_STARTED;
  return static_cast<corvix_status>(outcome->outcome.status);
}

int corvix_outcome_printed(const corvix_outcome* outcome) {
  return outcome != nullptr && outcome->outcome.printed ? 1 : 0;
}

const char* corvix_outcome_master(const corvix_outcome* outcome) {
  return Text(outcome, &corvix::RunOutcome::master);
}

const char* corvix_outcome_backup(const corvix_outcome* outcome) {
  return Text(outcome, &corvix::RunOutcome::backup);
}

const char* corvix_outcome_report(const corvix_outcome* outcome) {
  return Text(outcome, &corvix::RunOutcome::report);
}

int corvix_outcome_error_code(const corvix_outcome* outcome) {
  return outcome == nullptr ? 0 : outcome->outcome.error_code;
}

const char* corvix_outcome_error_text(const corvix_outcome* outcome) {
  return Text(outcome, &corvix::RunOutcome::error_text);
}

const char* corvix_outcome_cause(const corvix_outcome* outcome) {
  return Text(outcome, &corvix::RunOutcome::cause);
}

const char* corvix_outcome_log_path(const corvix_outcome* outcome) {
  return Text(outcome, &corvix::RunOutcome::log_path);
}

}  // extern "C"
