#include "domain/model/back_up_file/unpack_failure.hpp"

#include "utils/codec/text_form.hpp"
#include "utils/platform/path.hpp"

namespace corvix::back_up_file {
namespace {

using Kind = utils::UnzipFailure::Kind;

// path below the run's directory as the user reaches it.
std::string Where(std::string_view workdir, std::string_view path) {
  if (workdir.empty() || workdir == ".") return std::string(path);
  return platform::Join({workdir, path});
}

// For a failure of making or writing files: the place is at fault.
std::optional<UnpackTold> PlaceFailure(const utils::UnzipFailure& f, std::string_view workdir) {
  if (f.kind != Kind::kCreate && f.kind != Kind::kWrite) return std::nullopt;
  UnpackTold told;
  told.failure = f.kind == Kind::kCreate ? "cannot create " : "could not write ";
  told.failure += Where(workdir, f.path);
  told.failure += ": ";
  told.failure += f.reason;
  told.cause = told.failure;
  told.of_package = false;
  return told;
}

}  // namespace

std::string WithEntry(const utils::UnzipFailure& failure) {
  std::string text = failure.err.Text();
  if (failure.entry.empty() || failure.kind == Kind::kRefused) return text;
  text += " in entry ";
  codec::AppendQuoted(text, failure.entry);
  return text;
}

UnpackTold TellPackageFailure(const utils::UnzipFailure& failure, std::string_view workdir,
                              std::optional<bool> zip_like, const Err& legacy_err) {
  if (auto told = PlaceFailure(failure, workdir)) return *told;
  UnpackTold told;
  if (failure.kind == Kind::kRefused) {
    told.failure = failure.err.Text();
    told.cause = told.failure;
    return told;
  }
  if (!zip_like) {
    // The file could not be read at all; both readings failed on that.
    told.failure = legacy_err.Text();
    told.cause = told.failure;
    return told;
  }
  const std::string as_zip = "a readable ZIP archive (" + WithEntry(failure) + ")";
  if (*zip_like) {
    told.failure = WithEntry(failure);
    told.cause = "not " + as_zip;
    return told;
  }
  told.failure = legacy_err.Text();
  told.cause = "not a legacy project document (" + legacy_err.Text() + "), nor " + as_zip;
  return told;
}

UnpackTold TellSenderConfigFailure(const utils::UnzipFailure& failure, std::string_view workdir) {
  if (auto told = PlaceFailure(failure, workdir)) return *told;
  UnpackTold told;
  told.failure = "UnzipFromBytes:" + WithEntry(failure);
  told.cause = failure.kind == Kind::kRefused
                   ? "a legacy project document whose senderConfig holds a refused entry (" +
                         failure.err.Text() + ")"
                   : "a legacy project document whose senderConfig is not a readable ZIP "
                     "archive (" +
                         WithEntry(failure) + ")";
  return told;
}

}  // namespace corvix::back_up_file
