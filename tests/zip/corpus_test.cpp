// The public ZIP reader corpus (zip/ in the corpora folder, see its README): what
// extraction accepts and refuses, with which texts, and what it leaves.
#include <gtest/gtest.h>

#include "run/extract.hpp"
#include "tests/support/test_support.hpp"
#include "tests/zip/zip_fixtures.hpp"
#include "utils/platform/fs.hpp"

namespace corvix::utils {
namespace {

using Tree = std::vector<std::string>;

class CorpusTest : public ziptest::EachInflater {};

TEST_P(CorpusTest, Archives) {
  std::string corpus;
  CORVIX_FIND_CORPUS(corpus, "zip");

  const Tree test = {"f gophercolor16x16.png 785", "f test.txt 26"};
  const Tree fourfiles = {"d dir/", "f dir/bar 6", "d dir/empty/", "f hello 8", "f readonly 12"};
  const Tree foobar = {"f bar.txt 4", "f foo.txt 4"};
  const Tree ab = {"f a.txt 5", "f b.txt 5"};
  const struct {
    const char* file;
    std::string error;            // empty: accepted
    Tree tree;                    // empty: the destination is not made, unless made_empty
    bool platform_error = false;  // error is a prefix of the platform's text
    bool made_empty = false;
  } kCases[] = {
      {"go-test.zip", "", test},
      {"go-test-trailing-junk.zip", "", test},
      {"go-test-prefix.zip", "", test},
      {"go-readme.notzip", "zip: not a valid zip file", {}},
      {"go-comment-truncated.zip", "zip: invalid comment length", {}},
      {"go-dd.zip", "", {"f filename 25"}},
      {"go-no-datadesc-sig.zip", "", foobar},
      {"go-with-datadesc-sig.zip", "", foobar},
      {"go-zip64.zip", "", {"f README 36"}},
      {"go-winxp.zip", "", fourfiles},
      {"go-unix.zip", "", fourfiles},
      {"go-symlink.zip", "", {"f symlink 9"}},
      // a/b is a file, so the directory a/b/ is passed over and a/b/c fails.
      {"go-dupdir.zip", "mkdir ", {"d a/", "f a/b 0"}, true},
      {"yauzl-empty.zip", "", {}},
      {"yauzl-empty-file.zip", "zip: not a valid zip file", {}},
      {"yauzl-relative-path.zip",
       R"(zip: refused entry "../xt": outside the destination directory)",
       {}},
      {"yauzl-absolute-path.zip", R"(zip: refused entry "/atxt": absolute path)", {}},
      {"yauzl-absolute-path-drive.zip", R"(zip: refused entry "C:/xt": drive or volume name)", {}},
      {"yauzl-backslash-name.zip", "", {"d a/", "f a/txt 5", "f b.txt 5"}},
      {"yauzl-unsupported-method-1.zip", "zip: unsupported compression algorithm", {"f a.txt 5"}},
      // The destination is made for the entry's directory before its method
      // is looked at.
      {"yauzl-bogus-compression-method.zip",
       "zip: unsupported compression algorithm",
       {},
       false,
       true},
      {"yauzl-multi-disk.zip", "", ab},
      {"yauzl-trailing-byte-comment-length.zip", "", ab},
      // Stored data longer than its recorded size: the recorded 5 bytes.
      {"yauzl-stored-size-mismatch.zip", "unexpected EOF", {"f a.txt 5"}},
      // Data running past the file: what there is, 245 bytes.
      {"yauzl-data-overflows-file.zip", "unexpected EOF", {"f a.txt 245"}},
      {"yauzl-bad-local-signature.zip", "zip: not a valid zip file", {"f a.txt 5"}},
      {"yauzl-corrupt-deflate.zip", "flate: corrupt input before offset 10", {"f index.js 0"}},
      {"yauzl-declared-size-too-large.zip", "unexpected EOF", {"f zeros.bin 1000000"}},
      // Encrypted stored data, 18 bytes for 6 recorded: the 6, then failure.
      {"yauzl-strong-encryption.zip", "unexpected EOF", {"f a.txt 6"}},
      {"libzip-broken.zip", "zip: checksum error", {"f storedcrcerror 10240", "f storedok 10240"}},
      // The central record's name counts, not the local header's.
      {"libzip-incons-local-filename.zip", "", {"f a 1"}},
      {"libzip-incons-file-count-high.zip", "zip: not a valid zip file", {}},
      {"libzip-incons-archive-comment-longer.zip", "zip: invalid comment length", {}},
      // The ZIP64 end record's values count.
      {"libzip-incons-eocd64.zip", "", {"f - 2"}},
      {"libzip-incons-filename-nul-byte.zip",
       R"(zip: refused entry "te\x00t": NUL byte in the name)",
       {}},
      {"libzip-testfile-truncated.zip", "zip: not a valid zip file", {}},
      {"libzip-filename-duplicate.zip", "", {"f test1 6"}},
      // The last end record is the one inside the comment, and its archive
      // is the one extracted.
      {"libzip-zip-in-archive-comment.zip", "", {"f testfile.txt 0"}},
      {"libzip-zip64-3mf.zip", "", {"f - 2"}},
      {"libarchive-msdos.zip",
       "",
       {"f abc 0", "d def/", "f def/foo 0", "d ghi/", "d jkl/", "d mno/"}},
      {"libarchive-zip64a.zip", "", {"f - 6"}},
      {"libarchive-uncompressed-size-off-by-4gib.zip", "unexpected EOF", {"f hello.txt 5"}},
  };
  testing::TempDir tmp;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string dest = tmp.Sub(c.file);
    const Err err = Unzip(platform::Join({corpus, c.file}), dest);
    if (c.platform_error) {
      EXPECT_TRUE(err.Text().starts_with(c.error)) << err.Text();
    } else {
      EXPECT_EQ(err.Text(), c.error);
    }
    if (c.made_empty) {
      EXPECT_TRUE(testing::Exists(dest));
      EXPECT_TRUE(testing::ListTree(dest).empty());
    } else if (c.tree.empty()) {
      EXPECT_FALSE(testing::Exists(dest));
    } else {
      EXPECT_EQ(testing::ListTree(dest), c.tree);
    }
  }
  // A few contents the corpus's origins state.
  EXPECT_EQ(testing::ReadText(tmp.Sub("go-test.zip/test.txt")), "This is a test text file.\n");
  EXPECT_EQ(testing::ReadText(tmp.Sub("go-winxp.zip/readonly")), "important \r\n");
  EXPECT_EQ(testing::ReadText(tmp.Sub("go-symlink.zip/symlink")), "../target");
  EXPECT_EQ(testing::ReadText(tmp.Sub("libarchive-zip64a.zip/-")), "file0\n");
  EXPECT_EQ(testing::ReadText(tmp.Sub("go-zip64.zip/README")),
            "This small file is in ZIP64 format.\n");
  for (const char* ro : {"go-winxp.zip/readonly", "go-unix.zip/readonly"}) {
    EXPECT_EQ(platform::Stat(tmp.Sub(ro)).value.perm & 0200, 0u) << ro;
  }
}

INSTANTIATE_TEST_SUITE_P(Inflaters, CorpusTest, ::testing::ValuesIn(zip::AvailableInflaters()),
                         ziptest::InflaterName);

}  // namespace
}  // namespace corvix::utils
