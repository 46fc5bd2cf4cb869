/* corvix for C and for other languages (C#, Python ctypes, ...) through the
 * shared library: the same run as corvix::Run in <corvix/corvix.hpp>, with
 * options and outcome behind opaque pointers.
 *
 *   corvix_options* options = corvix_options_new();
 *   corvix_options_set_workdir(options, "/srv/corvix");
 *   corvix_outcome* o = corvix_run("site-backup.zip", options);
 *   if (o != NULL && corvix_outcome_status(o) == CORVIX_REPORTED)
 *     use(corvix_outcome_master(o), corvix_outcome_backup(o));
 *   corvix_outcome_free(o);
 *   corvix_options_free(options);
 *
 * Texts in and out are UTF-8, paths included (on Windows too); the texts an
 * outcome hands out belong to it and live until corvix_outcome_free. Every
 * free function accepts NULL. Nothing here calls exit or abort; a function
 * that cannot allocate what it needs returns NULL or -1. */
#ifndef CORVIX_CORVIX_H_
#define CORVIX_CORVIX_H_

#include <stddef.h>

#include "corvix/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How a run ended; the values of corvix::RunStatus. */
typedef enum corvix_status {
  CORVIX_REPORTED = 0,               /* the report was made (and printed, when asked) */
  CORVIX_REPORT_NOT_WRITTEN = 1,     /* made; writing it to standard output failed */
  CORVIX_NO_BACKUP_FILE = 2,         /* the package holds no "backup.json" */
  CORVIX_BACKUP_FILE_UNREADABLE = 3, /* that file could not be read or is no JSON object */
  CORVIX_FAILED = 4,                 /* the package could not be unpacked or upgraded */
  CORVIX_NOT_STARTED = 5,            /* the working or temporary directory could not be used */
  CORVIX_CANCELLED = 6               /* cancelled; ended with its error and closing records */
} corvix_status;

/* Where the records of a run go; the values of corvix::RecordSink. */
typedef enum corvix_records {
  CORVIX_RECORDS_LOG_FILE = 0, /* backupfile.log in the working directory (the default) */
  CORVIX_RECORDS_NONE = 1,     /* nowhere; no log file is made, opened or changed */
  CORVIX_RECORDS_CALLBACK = 2  /* to the record callback; no log file */
} corvix_records;

/* How far a run got; the fields of corvix::Progress. phase: 0 clearing tmp,
 * 1 unpacking, 2 upgrading. The counts are those of the unpacking, 0 in the
 * other phases. */
typedef struct corvix_progress {
  int phase;
  unsigned long long entries_done;
  unsigned long long entries_total;
  unsigned long long bytes_done;
  unsigned long long bytes_total;
} corvix_progress;

/* Called with each record, as the log would hold it, without its line feed:
 * `line` holds `size` bytes and a NUL after them, and lives until the call
 * returns. */
typedef void (*corvix_record_fn)(void* user, const char* line, size_t size);
/* Called with how far the run got, at most about ten times a second and at
 * the end of each phase. */
typedef void (*corvix_progress_fn)(void* user, const corvix_progress* progress);
/* Asked between the steps of the run and the entries of the package;
 * nonzero cancels the run. */
typedef int (*corvix_cancel_fn)(void* user);

typedef struct corvix_options corvix_options;
typedef struct corvix_outcome corvix_outcome;

/* The version of the library, such as "0.1.0". */
CORVIX_EXPORT const char* corvix_version(void);
/* A short name for a status ("reported", "failed", ...); "unknown" for a
 * value that is none of the above. */
CORVIX_EXPORT const char* corvix_status_name(corvix_status status);

/* Options with their defaults: the current directory, no check, the report
 * only in the outcome, the records in backupfile.log, no callbacks. NULL
 * when out of memory. */
CORVIX_EXPORT corvix_options* corvix_options_new(void);
CORVIX_EXPORT void corvix_options_free(corvix_options* options);
/* The directory to run in (holding tmp and backupfile.log); NULL or "" for
 * the current one. Returns 0, or -1 when options is NULL or out of memory. */
CORVIX_EXPORT int corvix_options_set_workdir(corvix_options* options, const char* workdir);
/* Nonzero: run in a private temporary directory, without a log (the
 * command's --check). Returns 0, or -1 when options is NULL. */
CORVIX_EXPORT int corvix_options_set_check(corvix_options* options, int check);
/* Nonzero: also write the report to standard output, as the command does.
 * Returns 0, or -1 when options is NULL. */
CORVIX_EXPORT int corvix_options_set_report_to_stdout(corvix_options* options, int on);
/* Where the records go. Returns 0, or -1 when options is NULL or records is
 * none of the values above. */
CORVIX_EXPORT int corvix_options_set_records(corvix_options* options, corvix_records records);
/* The callbacks, each called with `user` as its first argument; NULL takes
 * one away. The record callback is used with CORVIX_RECORDS_CALLBACK. They
 * are called on the thread that called corvix_run, and only during the call.
 * Each returns 0, or -1 when options is NULL or out of memory. */
CORVIX_EXPORT int corvix_options_set_record_callback(corvix_options* options, corvix_record_fn fn,
                                                     void* user);
CORVIX_EXPORT int corvix_options_set_progress_callback(corvix_options* options,
                                                       corvix_progress_fn fn, void* user);
CORVIX_EXPORT int corvix_options_set_cancel_callback(corvix_options* options, corvix_cancel_fn fn,
                                                     void* user);

/* Runs the whole job for the package at the path `package` (NULL counts as
 * ""); options may be NULL for the defaults. Returns the outcome, which the
 * caller frees with corvix_outcome_free, or NULL when out of memory. */
CORVIX_EXPORT corvix_outcome* corvix_run(const char* package, const corvix_options* options);
/* Runs the whole job for the package held in the `size` bytes at `data`,
 * read in place during the call; `name` (NULL counts as "") stands for it
 * in the records, as a path would. As corvix_run otherwise. */
CORVIX_EXPORT corvix_outcome* corvix_run_bytes(const void* data, size_t size, const char* name,
                                               const corvix_options* options);
CORVIX_EXPORT void corvix_outcome_free(corvix_outcome* outcome);

/* The fields of corvix::RunOutcome. For a NULL outcome: CORVIX_NOT_STARTED,
 * 0 and "". */
CORVIX_EXPORT corvix_status corvix_outcome_status(const corvix_outcome* outcome);
CORVIX_EXPORT int corvix_outcome_printed(const corvix_outcome* outcome);
CORVIX_EXPORT const char* corvix_outcome_master(const corvix_outcome* outcome);
CORVIX_EXPORT const char* corvix_outcome_backup(const corvix_outcome* outcome);
CORVIX_EXPORT const char* corvix_outcome_report(const corvix_outcome* outcome);
CORVIX_EXPORT int corvix_outcome_error_code(const corvix_outcome* outcome);
CORVIX_EXPORT const char* corvix_outcome_error_text(const corvix_outcome* outcome);
CORVIX_EXPORT const char* corvix_outcome_cause(const corvix_outcome* outcome);
CORVIX_EXPORT const char* corvix_outcome_log_path(const corvix_outcome* outcome);
CORVIX_EXPORT const char* corvix_outcome_log_error(const corvix_outcome* outcome);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* CORVIX_CORVIX_H_ */
