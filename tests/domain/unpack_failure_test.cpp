// The texts a run gives its caller for a package that did not unpack.
#include "domain/model/back_up_file/unpack_failure.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "utils/platform/path.hpp"

namespace corvix::back_up_file {
namespace {

using Kind = utils::UnzipFailure::Kind;

utils::UnzipFailure Failure(Kind kind, std::string entry, std::string text, std::string path = {},
                            std::string reason = {}) {
  utils::UnzipFailure f;
  f.kind = kind;
  f.entry = std::move(entry);
  f.err = Err::Text(std::move(text));
  f.path = std::move(path);
  f.reason = std::move(reason);
  return f;
}

TEST(UnpackFailureTest, PackageFailures) {
  const Err base64 = Err::Text("illegal base64 data at input byte 2");
  const std::string entry = "userdata/controller/usrconfig/backup.toml";
  const std::string tmp_entry = platform::Join({"tmp", "userdata", "x.bin"});
  const struct {
    const char* what;
    utils::UnzipFailure failure;
    std::string workdir;
    std::optional<bool> zip_like;
    std::string failure_text;
    std::string cause;
    bool of_package;
  } kCases[] = {
      {"damaged entry", Failure(Kind::kRead, entry, "flate: corrupt input before offset 1"), "",
       true, "flate: corrupt input before offset 1 in entry \"" + entry + "\"",
       "not a readable ZIP archive (flate: corrupt input before offset 1 in entry \"" + entry +
           "\")",
       true},
      {"entry name with a line feed, quoted", Failure(Kind::kRead, "a\nb", "zip: checksum error"),
       ".", true, "zip: checksum error in entry \"a\\nb\"",
       "not a readable ZIP archive (zip: checksum error in entry \"a\\nb\")", true},
      {"damaged central directory, no entry", Failure(Kind::kRead, "", "zip: not a valid zip file"),
       "", true, "zip: not a valid zip file",
       "not a readable ZIP archive (zip: not a valid zip file)", true},
      {"no ZIP signature: the legacy reading first",
       Failure(Kind::kRead, "", "zip: not a valid zip file"), "", false,
       "illegal base64 data at input byte 2",
       "not a legacy project document (illegal base64 data at input byte 2), nor a readable "
       "ZIP archive (zip: not a valid zip file)",
       true},
      {"file that cannot be read",
       Failure(Kind::kRead, "", "open x.zip: No such file or directory"), "", std::nullopt,
       "illegal base64 data at input byte 2", "illegal base64 data at input byte 2", true},
      {"full disk",
       Failure(Kind::kWrite, "x.bin", "write " + tmp_entry + ": No space left on device", tmp_entry,
               "No space left on device"),
       "", true, "could not write " + tmp_entry + ": No space left on device",
       "could not write " + tmp_entry + ": No space left on device", false},
      {"full disk, whatever the file starts with",
       Failure(Kind::kWrite, "x.bin", "write " + tmp_entry + ": No space left on device", tmp_entry,
               "No space left on device"),
       "", false, "could not write " + tmp_entry + ": No space left on device",
       "could not write " + tmp_entry + ": No space left on device", false},
      {"working directory not writable, named as given",
       Failure(Kind::kCreate, entry, "mkdir tmp: Permission denied", "tmp", "Permission denied"),
       "work", true, "cannot create " + platform::Join({"work", "tmp"}) + ": Permission denied",
       "cannot create " + platform::Join({"work", "tmp"}) + ": Permission denied", false},
      {"too many open files",
       Failure(Kind::kCreate, entry, "open tmp/a: Too many open files", "tmp/a",
               "Too many open files"),
       ".", true, "cannot create tmp/a: Too many open files",
       "cannot create tmp/a: Too many open files", false},
      {"refused entry",
       Failure(Kind::kRefused, "../x",
               "zip: refused entry \"../x\": outside the destination directory"),
       "", true, "zip: refused entry \"../x\": outside the destination directory",
       "zip: refused entry \"../x\": outside the destination directory", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const UnpackTold told = TellPackageFailure(c.failure, c.workdir, c.zip_like, base64);
    EXPECT_EQ(told.failure, c.failure_text);
    EXPECT_EQ(told.cause, c.cause);
    EXPECT_EQ(told.of_package, c.of_package);
  }
}

TEST(UnpackFailureTest, SenderConfigFailures) {
  const struct {
    utils::UnzipFailure failure;
    std::string failure_text;
    std::string cause;
    bool of_package;
  } kCases[] = {
      {Failure(Kind::kRead, "", "zip: not a valid zip file"),
       "UnzipFromBytes:zip: not a valid zip file",
       "a legacy project document whose senderConfig is not a readable ZIP archive (zip: not a "
       "valid zip file)",
       true},
      {Failure(Kind::kRead, "a.toml", "unexpected EOF"),
       "UnzipFromBytes:unexpected EOF in entry \"a.toml\"",
       "a legacy project document whose senderConfig is not a readable ZIP archive (unexpected "
       "EOF in entry \"a.toml\")",
       true},
      {Failure(Kind::kRefused, "/x", "zip: refused entry \"/x\": absolute path"),
       "UnzipFromBytes:zip: refused entry \"/x\": absolute path",
       "a legacy project document whose senderConfig holds a refused entry (zip: refused entry "
       "\"/x\": absolute path)",
       true},
      {Failure(Kind::kCreate, "a/b", "mkdir tmp: Permission denied", "tmp", "Permission denied"),
       "cannot create tmp: Permission denied", "cannot create tmp: Permission denied", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.failure_text);
    const UnpackTold told = TellSenderConfigFailure(c.failure, "");
    EXPECT_EQ(told.failure, c.failure_text);
    EXPECT_EQ(told.cause, c.cause);
    EXPECT_EQ(told.of_package, c.of_package);
  }
}

}  // namespace
}  // namespace corvix::back_up_file
