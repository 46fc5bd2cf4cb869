/* Runs corvix on one package through its C interface and says in a line of
 * its own, after corvix's report, how the run ended.
 *
 * usage: corvix_run PACKAGE WORKDIR
 * exit status: 0 with a report, 1 without, 2 for a usage error, 3 when out
 * of memory. */
#include <corvix/corvix.h>
#include <stdio.h>

int main(int argc, char** argv) {
  corvix_options* options;
  corvix_outcome* outcome;
  int status;

  if (argc != 3) {
    fputs("usage: corvix_run PACKAGE WORKDIR\n", stderr);
    return 2;
  }
  options = corvix_options_new();
  /* The report first, on standard output, as the command prints it. */
  if (options == NULL || corvix_options_set_workdir(options, argv[2]) != 0 ||
      corvix_options_set_report_to_stdout(options, 1) != 0) {
    corvix_options_free(options);
    fputs("corvix_run: out of memory\n", stderr);
    return 3;
  }
  outcome = corvix_run(argv[1], options);
  corvix_options_free(options);
  if (outcome == NULL) {
    fputs("corvix_run: out of memory\n", stderr);
    return 3;
  }
  /* corvix wrote its report through its own descriptor: keep our line after it. */
  fflush(stdout);
  if (corvix_outcome_status(outcome) == CORVIX_REPORTED) {
    printf("c: %s master=%s backup=%s log=%s version=%s\n",
           corvix_status_name(corvix_outcome_status(outcome)), corvix_outcome_master(outcome),
           corvix_outcome_backup(outcome), corvix_outcome_log_path(outcome), corvix_version());
    status = 0;
  } else {
    printf("c: %s code=%d error=%s cause=%s\n", corvix_status_name(corvix_outcome_status(outcome)),
           corvix_outcome_error_code(outcome), corvix_outcome_error_text(outcome),
           corvix_outcome_cause(outcome));
    status = 1;
  }
  corvix_outcome_free(outcome);
  return status;
}
