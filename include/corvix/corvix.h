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

#include "corvix/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How a run ended; the values of corvix::RunStatus. */
typedef enum corvix_status {
  CORVIX_REPORTED = 0,               /* the report was made */
  CORVIX_REPORT_NOT_WRITTEN = 1,     /* made; writing it to standard output failed */
  CORVIX_NO_BACKUP_FILE = 2,         /* the package holds no "backup.json" */
  CORVIX_BACKUP_FILE_UNREADABLE = 3, /* that file could not be read or is no JSON object */
  CORVIX_FAILED = 4,                 /* the package could not be unpacked or upgraded */
  CORVIX_NOT_STARTED = 5             /* the working or temporary directory could not be used */
} corvix_status;

typedef struct corvix_options corvix_options;
typedef struct corvix_outcome corvix_outcome;

/* The version of the library, such as "0.1.0". */
CORVIX_EXPORT const char* corvix_version(void);
/* A short name for a status ("reported", "failed", ...); "unknown" for a
 * value that is none of the above. */
CORVIX_EXPORT const char* corvix_status_name(corvix_status status);

/* Options with their defaults: the current directory, no check. NULL when
 * out of memory. */
CORVIX_EXPORT corvix_options* corvix_options_new(void);
CORVIX_EXPORT void corvix_options_free(corvix_options* options);
/* The directory to run in (holding tmp and backupfile.log); NULL or "" for
 * the current one. Returns 0, or -1 when options is NULL or out of memory. */
CORVIX_EXPORT int corvix_options_set_workdir(corvix_options* options, const char* workdir);
/* Nonzero: run in a private temporary directory, without a log (the
 * command's --check). Returns 0, or -1 when options is NULL. */
CORVIX_EXPORT int corvix_options_set_check(corvix_options* options, int check);

/* Runs the whole job for the package at the path `package` (NULL counts as
 * ""); options may be NULL for the defaults. Returns the outcome, which the
 * caller frees with corvix_outcome_free, or NULL when out of memory. */
CORVIX_EXPORT corvix_outcome* corvix_run(const char* package, const corvix_options* options);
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

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* CORVIX_CORVIX_H_ */
