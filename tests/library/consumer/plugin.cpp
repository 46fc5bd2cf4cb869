// A plugin of some host program that runs corvix inside it: a module that
// links the static library (so that library must be position-independent)
// and shows only its own entry (the API of the corvix it carries stays
// inside: see --exclude-libs where it is linked).
#include <corvix/corvix.hpp>
#include <cstddef>
#include <cstdio>

extern "C" __attribute__((visibility("default"))) int corvix_plugin_run(const char* package,
                                                                        const char* workdir,
                                                                        char* line,
                                                                        std::size_t size);

// Runs corvix on package in workdir and describes the outcome in line.
// Returns 0 when the report was made.
int corvix_plugin_run(const char* package, const char* workdir, char* line, std::size_t size) {
  corvix::RunOptions options;
  options.workdir = workdir;
  options.report_to_stdout = true;
  const corvix::RunOutcome o = corvix::Run(package, options);
  std::snprintf(line, size, "plugin: status=%d master=%s backup=%s version=%s",
                static_cast<int>(o.status), o.master.c_str(), o.backup.c_str(), corvix::Version());
  return o.status == corvix::RunStatus::kReported ? 0 : 1;
}
