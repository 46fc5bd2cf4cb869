// The C interface (corvix/corvix.h) over corvix::Run: the options and the
// outcome live behind opaque pointers, and nothing thrown (the allocator's
// bad_alloc is all that can be) crosses into C.
#include "corvix/corvix.h"

#include <new>
#include <string>
#include <string_view>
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
static_assert(static_cast<int>(RunStatus::kCancelled) == CORVIX_CANCELLED);
static_assert(static_cast<int>(corvix::RecordSink::kLogFile) == CORVIX_RECORDS_LOG_FILE);
static_assert(static_cast<int>(corvix::RecordSink::kNone) == CORVIX_RECORDS_NONE);
static_assert(static_cast<int>(corvix::RecordSink::kCallback) == CORVIX_RECORDS_CALLBACK);

const char* Text(const corvix_outcome* o, std::string corvix::RunOutcome::*field) {
  return o == nullptr ? "" : (o->outcome.*field).c_str();
}

// An outcome for C from a run of the C++ interface, or null when out of
// memory.
template <class RunFn>
corvix_outcome* Outcome(const corvix_options* options, RunFn run) {
  auto* out = new (std::nothrow) corvix_outcome;
  if (out == nullptr) return nullptr;
  try {
    const corvix::RunOptions defaults;
    out->outcome = run(options == nullptr ? defaults : options->options);
  } catch (const std::bad_alloc&) {
    delete out;
    return nullptr;
  }
  return out;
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
    case CORVIX_CANCELLED:
      return "cancelled";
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

int corvix_options_set_report_to_stdout(corvix_options* options, int on) {
  if (options == nullptr) return -1;
  options->options.report_to_stdout = on != 0;
  return 0;
}

int corvix_options_set_records(corvix_options* options, corvix_records records) {
  if (options == nullptr) return -1;
  switch (records) {
    case CORVIX_RECORDS_LOG_FILE:
    case CORVIX_RECORDS_NONE:
    case CORVIX_RECORDS_CALLBACK:
      options->options.records = static_cast<corvix::RecordSink>(records);
      return 0;
  }
  return -1;
}

int corvix_options_set_record_callback(corvix_options* options, corvix_record_fn fn, void* user) {
  if (options == nullptr) return -1;
  try {
    if (fn == nullptr) {
      options->options.on_record = nullptr;
    } else {
      options->options.on_record = [fn, user](std::string_view line) {
        // The record is copied to give C its NUL.
        const std::string text(line);
        fn(user, text.c_str(), text.size());
      };
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

int corvix_options_set_progress_callback(corvix_options* options, corvix_progress_fn fn,
                                         void* user) {
  if (options == nullptr) return -1;
  try {
    if (fn == nullptr) {
      options->options.on_progress = nullptr;
    } else {
      options->options.on_progress = [fn, user](const corvix::Progress& p) {
        corvix_progress c{};
        c.phase = static_cast<int>(p.phase);
        c.entries_done = p.entries_done;
        c.entries_total = p.entries_total;
        c.bytes_done = p.bytes_done;
        c.bytes_total = p.bytes_total;
        fn(user, &c);
      };
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

int corvix_options_set_cancel_callback(corvix_options* options, corvix_cancel_fn fn, void* user) {
  if (options == nullptr) return -1;
  try {
    if (fn == nullptr) {
      options->options.cancelled = nullptr;
    } else {
      options->options.cancelled = [fn, user] { return fn(user) != 0; };
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

corvix_outcome* corvix_run(const char* package, const corvix_options* options) {
  return Outcome(options, [package](const corvix::RunOptions& o) {
    return corvix::Run(package == nullptr ? "" : package, o);
  });
}

corvix_outcome* corvix_run_bytes(const void* data, size_t size, const char* name,
                                 const corvix_options* options) {
  return Outcome(options, [data, size, name](const corvix::RunOptions& o) {
    const std::string_view bytes(data == nullptr ? "" : static_cast<const char*>(data),
                                 data == nullptr ? 0 : size);
    return corvix::RunBytes(bytes, name == nullptr ? "" : name, o);
  });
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

const char* corvix_outcome_log_error(const corvix_outcome* outcome) {
  return Text(outcome, &corvix::RunOutcome::log_error);
}

}  // extern "C"
