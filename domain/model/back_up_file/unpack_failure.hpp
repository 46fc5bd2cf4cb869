// What a run tells its caller about a package that did not unpack: the
// failure itself (for a program) and one line for people. The log keeps
// its own texts; these only reach standard error and the run's outcome.
//
//   UnpackTold told = TellPackageFailure(failure, ctx.root.path(), zip_like, legacy_err);
//   // told.failure: "could not write tmp/userdata/x.bin: No space left on device"
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "infra/verror/err.hpp"
#include "run/extract.hpp"

namespace corvix::back_up_file {

struct UnpackTold {
  // The failure that ended the run, naming the entry or the path it concerns.
  std::string failure;
  // The line for people; names what the package was taken for.
  std::string cause;
  // Whether the package is at fault, rather than the place it was unpacked
  // into (a full disk, a directory the user may not write).
  bool of_package = true;
};

// The archive's failure with the entry it happened in:
// "flate: corrupt input before offset 1 in entry \"userdata/x.toml\"". A
// failure of the archive as a whole, and a refusal (whose text names the
// entry already), as they stand.
std::string WithEntry(const utils::UnzipFailure& failure);

// A failure of extracting the package file itself. workdir: the run's
// directory as named (empty or "." for the current one). zip_like: whether
// the file starts with a ZIP signature (nullopt when it cannot be read).
// legacy_err: why it is no legacy project document either. A failure of
// making or writing files blames the place, whatever the file starts with;
// a failure of reading the archive names the legacy reading only for a
// file that does not start like a ZIP archive.
UnpackTold TellPackageFailure(const utils::UnzipFailure& failure, std::string_view workdir,
                              std::optional<bool> zip_like, const Err& legacy_err);

// A failure of extracting the archive a legacy project document carries.
UnpackTold TellSenderConfigFailure(const utils::UnzipFailure& failure, std::string_view workdir);

}  // namespace corvix::back_up_file
