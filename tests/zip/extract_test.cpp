// Unzip and UnzipFromBytes over archives written by real tools and by hand,
// once per inflater the build has.
#include "run/extract.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "run/extract_files.hpp"
#include "tests/support/system.hpp"
#include "tests/support/test_support.hpp"
#include "tests/zip/zip_fixtures.hpp"
#include "utils/platform/fs.hpp"
#include "utils/zip/reader.hpp"

namespace corvix::utils {
namespace {

using platform::Join;
using testing::Exists;
using testing::ListTree;
using testing::ReadText;
using testing::TempDir;
using testing::WriteFile;
using ziptest::Bytes;
using ziptest::ExpectSameTree;
using ziptest::Fixture;

using Tree = std::vector<std::string>;

constexpr bool kPosix = platform::kPathStyle == platform::PathStyle::kPosix;

// The text the hand-built archives hold most often.
std::string Fox() {
  std::string s;
  for (int i = 0; i < 40; ++i) s += "the quick brown fox jumps over the lazy dog\n";
  return s;
}

// Where zlib, fed one byte at a time, gave up on a fixture's corrupt data.
std::uint64_t CorruptOffset(const std::string& fixture) {
  std::istringstream in(ReadText(Fixture("expect.txt")));
  std::string name;
  std::uint64_t offset = 0;
  while (in >> name >> offset) {
    if (name == fixture) return offset;
  }
  ADD_FAILURE() << "no offset recorded for " << fixture;
  return 0;
}

// Sorts a tree as ListTree does: by path, whatever the kind.
Tree Sorted(Tree tree) {
  std::sort(tree.begin(), tree.end(),
            [](const std::string& a, const std::string& b) { return a.substr(2) < b.substr(2); });
  return tree;
}

std::string Hex(std::string_view text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The owner's three permission bits of path.
unsigned OwnerBits(const std::string& path) {
  auto st = platform::Stat(path);
  EXPECT_TRUE(st.ok()) << st.err.Text();
  return (st.value.perm >> 6) & 7;
}

class UnzipTest : public ziptest::EachInflater {
 protected:
  TempDir tmp_;
  const std::string dest_ = tmp_.Sub("out");
};

TEST_P(UnzipTest, ToolArchivesRecreateTheTree) {
  for (const char* name :
       {"tool-python-stored.zip", "tool-python-deflate.zip", "tool-python-zip64.zip",
        "tool-python-stream.zip", "tool-python-comment.zip", "tool-infozip.zip",
        "tool-infozip-zip64.zip", "tool-7z.zip", "tool-7z-stored.zip", "tool-bsdtar.zip"}) {
    SCOPED_TRACE(name);
    const std::string from_file = tmp_.Sub(std::string(name) + "-file");
    const Err err = Unzip(Fixture(name), from_file);
    ASSERT_TRUE(err.ok()) << err.Text();
    ExpectSameTree(Fixture("src"), from_file);

    // Every tool recorded the source's Unix modes.
    EXPECT_EQ(OwnerBits(Join({from_file, "readonly.txt"})) & 2, 0u) << "read-only stays so";
    EXPECT_EQ(OwnerBits(Join({from_file, "hello.txt"})) & 2, 2u);
    if (kPosix) {
      EXPECT_EQ(OwnerBits(Join({from_file, "script.sh"})), 7u);
    }

    const std::vector<std::uint8_t> bytes = Bytes(Fixture(name));
    const std::vector<std::uint8_t> copy = bytes;
    const std::string from_bytes = tmp_.Sub(std::string(name) + "-bytes");
    const Err bytes_err = UnzipFromBytes(bytes, from_bytes);
    ASSERT_TRUE(bytes_err.ok()) << bytes_err.Text();
    ExpectSameTree(Fixture("src"), from_bytes);
    EXPECT_EQ(bytes, copy) << "the caller's bytes are not changed";
  }
}

TEST_P(UnzipTest, BytesBorrowedFromALargerBuffer) {
  const std::vector<std::uint8_t> archive = Bytes(Fixture("tool-infozip.zip"));
  std::vector<std::uint8_t> buffer(1000, 'P');
  for (const std::uint8_t b : archive) buffer.push_back(b);
  buffer.resize(buffer.size() + 1000, 'K');
  const Err err = UnzipFromBytes(std::span(buffer).subspan(1000, archive.size()), dest_);
  ASSERT_TRUE(err.ok()) << err.Text();
  ExpectSameTree(Fixture("src"), dest_);
}

TEST_P(UnzipTest, SymbolicLinkEntryBecomesAFileHoldingTheLinkText) {
  ASSERT_TRUE(Unzip(Fixture("tool-infozip-symlink.zip"), dest_).ok());
  EXPECT_EQ(ListTree(dest_), (Tree{"f hello.txt 6", "f link 9"}));
  EXPECT_EQ(platform::Lstat(Join({dest_, "link"})).value.type, platform::FileType::kRegular);
  EXPECT_EQ(ReadText(Join({dest_, "link"})), "hello.txt");
}

TEST_P(UnzipTest, FaultsStopAfterWhatWasWritten) {
  const std::string fox_size = std::to_string(Fox().size());
  const struct {
    const char* fixture;
    std::string error;
    Tree tree;  // what is left in the destination; empty: it was not made
  } kCases[] = {
      {"fault-crc-stored.zip", "zip: checksum error", {"f bad.txt " + fox_size, "f ok.txt 3"}},
      {"fault-crc-deflate.zip", "zip: checksum error", {"f bad.txt " + fox_size, "f ok.txt 3"}},
      {"fault-dd-crc.zip", "zip: checksum error", {"f bad.txt " + fox_size}},
      {"fault-method12.zip", "zip: unsupported compression algorithm", {"f ok.txt 3", "d sub/"}},
      {"fault-local-sig.zip", "zip: not a valid zip file", {"f ok.txt 3"}},
      {"fault-dir-outside.zip", "zip: not a valid zip file", {}},
      {"fault-count.zip", "zip: not a valid zip file", {}},
      {"fault-zip64-record.zip", "zip: not a valid zip file", {}},
      {"fault-zip64-extra.zip", "zip: not a valid zip file", {}},
      {"fault-comment-length.zip", "zip: invalid comment length", {}},
      // Stored data running past the archive's end: the recorded size is
      // written, then the excess fails.
      {"fault-data-past-end.zip", "unexpected EOF", {"f a.txt " + fox_size}},
      {"fault-size-larger.zip", "unexpected EOF", {"f a.txt " + fox_size}},
      {"fault-size-smaller.zip", "unexpected EOF", {"f a.txt " + std::to_string(Fox().size() - 5)}},
      {"fault-dd-cut.zip", "unexpected EOF", {"f a.txt 80"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fixture);
    const std::string dest = tmp_.Sub(c.fixture);
    EXPECT_EQ(Unzip(Fixture(c.fixture), dest).Text(), c.error);
    if (c.tree.empty()) {
      EXPECT_FALSE(Exists(dest));
    } else {
      EXPECT_EQ(ListTree(dest), c.tree);
    }
    const std::string from_bytes = tmp_.Sub(std::string(c.fixture) + "-bytes");
    EXPECT_EQ(UnzipFromBytes(Bytes(Fixture(c.fixture)), from_bytes).Text(), c.error);
    if (!c.tree.empty()) {
      EXPECT_EQ(ListTree(from_bytes), c.tree);
    }
  }
  // A file whose data failed keeps every byte it had before the failure.
  EXPECT_EQ(ReadText(tmp_.Sub("fault-crc-deflate.zip/bad.txt")), Fox());
  EXPECT_EQ(ReadText(tmp_.Sub("fault-size-smaller.zip/a.txt")), Fox().substr(0, Fox().size() - 5));
}

TEST_P(UnzipTest, DeflateDataEndingEarly) {
  EXPECT_EQ(Unzip(Fixture("fault-deflate-cut.zip"), dest_).Text(), "unexpected EOF");
  // What the decoder could produce before the data ran out is written.
  const std::string got = ReadText(Join({dest_, "a.txt"}));
  EXPECT_LT(got.size(), Fox().size());
  EXPECT_EQ(got, Fox().substr(0, got.size()));
}

TEST_P(UnzipTest, CorruptDeflateDataReportsWhereDecodingGaveUp) {
  // The stream breaks after 700 KiB of good output, past several chunks.
  const std::string late = "fault-corrupt-late.zip";
  EXPECT_EQ(Unzip(Fixture(late), dest_).Text(),
            "flate: corrupt input before offset " + std::to_string(CorruptOffset(late)));
  const std::vector<std::uint8_t> archive = Bytes(Fixture(late));
  auto [reader, err] = zip::Reader::Open(archive);
  ASSERT_TRUE(err.ok());
  zip::Reader::Cursor cursor = reader.Entries();
  zip::Entry entry;
  ASSERT_TRUE(cursor.Next(entry) && cursor.Next(entry));
  ASSERT_EQ(entry.name, "big.txt");
  // Everything before the broken block is in the file, and nothing after.
  EXPECT_EQ(ListTree(dest_),
            (Tree{"f big.txt " + std::to_string(entry.uncompressed_size), "f ok.txt 3"}));

  const std::string early = "fault-corrupt-early.zip";
  const std::string dest = tmp_.Sub("early");
  EXPECT_EQ(UnzipFromBytes(Bytes(Fixture(early)), dest).Text(),
            "flate: corrupt input before offset " + std::to_string(CorruptOffset(early)));
  const std::string got = ReadText(Join({dest, "a.txt"}));
  EXPECT_EQ(got, Fox().substr(0, got.size()));

  // Damaged and cut short: the damage is reported, not the missing end.
  // And damage only zlib notices: not the wrong size another decoder's
  // reading leads to.
  for (const std::string name : {"fault-corrupt-cut.zip", "fault-corrupt-lenient.zip"}) {
    EXPECT_EQ(Unzip(Fixture(name), tmp_.Sub(name)).Text(),
              "flate: corrupt input before offset " + std::to_string(CorruptOffset(name)));
  }
}

TEST_P(UnzipTest, LegalButUnusualStructures) {
  const std::string fox_size = std::to_string(Fox().size());
  const struct {
    const char* fixture;
    Tree tree;
  } kCases[] = {
      // A recorded CRC-32 of 0 is not compared.
      {"ok-crc-zero.zip", {"f a.txt " + fox_size}},
      // With a data descriptor, its CRC-32 counts, not the central record's.
      {"ok-dd-sig.zip", {"f a.txt " + fox_size, "f b.txt 2"}},
      {"ok-dd-nosig.zip", {"f a.txt " + fox_size, "f b.txt 2"}},
      {"ok-prefix.zip", {"f a.txt " + fox_size, "f b.txt " + fox_size}},
      {"ok-zip64.zip", {"f a.txt " + fox_size}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fixture);
    const std::string dest = tmp_.Sub(c.fixture);
    const Err err = Unzip(Fixture(c.fixture), dest);
    EXPECT_TRUE(err.ok()) << err.Text();
    EXPECT_EQ(ListTree(dest), c.tree);
    EXPECT_EQ(ReadText(Join({dest, "a.txt"})), Fox());
  }
}

TEST_P(UnzipTest, EntryNames) {
  const struct {
    const char* fixture;
    std::string error;  // empty: the name is accepted
    Tree tree;
  } kCases[] = {
      {"name-dotdot.zip", R"(zip: refused entry "../x": outside the destination directory)", {}},
      {"name-inner-dotdot.zip",
       R"(zip: refused entry "a/../../x": outside the destination directory)",
       {}},
      {"name-backslash-dotdot.zip",
       R"(zip: refused entry "..\\x": outside the destination directory)",
       {}},
      {"name-backslash-inner.zip",
       R"(zip: refused entry "a\\..\\..\\x": outside the destination directory)",
       {}},
      {"name-abs.zip", R"(zip: refused entry "/x": absolute path)", {}},
      {"name-backslash-abs.zip", R"(zip: refused entry "\\x": absolute path)", {}},
      {"name-unc.zip", R"(zip: refused entry "\\\\host\\share\\x": absolute path)", {}},
      {"name-drive.zip", R"(zip: refused entry "C:x": drive or volume name)", {}},
      {"name-drive-slash.zip", R"(zip: refused entry "c:/x": drive or volume name)", {}},
      {"name-drive-later.zip", R"(zip: refused entry "x/../C:/y": drive or volume name)", {}},
      {"name-nul.zip", R"(zip: refused entry "te\x00t": NUL byte in the name)", {}},
      {"name-resolved.zip", "", {"f b 2"}},
      {"name-backslash.zip", "", {"d a/", "f a/b 2"}},
      {"name-dot.zip", "", {"f c 2"}},
      {"name-double.zip", "", {"d d/", "f d/e 2"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fixture);
    const std::string dest = tmp_.Sub(c.fixture);
    EXPECT_EQ(Unzip(Fixture(c.fixture), dest).Text(), c.error);
    // The entries are first.txt, the name, last.txt.
    Tree want = c.tree;
    want.push_back("f first.txt 2");
    if (c.error.empty()) want.push_back("f last.txt 2");
    std::sort(want.begin(), want.end(),
              [](const std::string& a, const std::string& b) { return a.substr(2) < b.substr(2); });
    EXPECT_EQ(ListTree(dest), want);
  }
}

TEST_P(UnzipTest, NamesWindowsTakesForSomethingElse) {
  const char* const device = "reserved device name";
  const char* const dot = "name ends in a dot or a space";
  const char* const stream = "\":\" names an alternate data stream";
  const struct {
    std::string name;
    const char* windows;  // why Windows refuses it; null: an ordinary name there too
    Tree tree;            // what the entry makes where it is accepted
  } kCases[] = {
      {"nul", device, {"f nul 2"}},
      {"aux.cfg", device, {"f aux.cfg 2"}},
      {"screens/COM7.cfg", device, {"d screens/", "f screens/COM7.cfg 2"}},
      {"CON", device, {"f CON 2"}},
      {"Lpt9.txt", device, {"f Lpt9.txt 2"}},
      {"com\u00b9.log", device, {"f com\u00b9.log 2"}},
      {"conout$", device, {"f conout$ 2"}},
      {"nul .txt", device, {"f nul .txt 2"}},
      {"backup.toml.", dot, {"f backup.toml. 2"}},
      {"trailing ", dot, {"f trailing  2"}},
      {"dir./x", dot, {"d dir./", "f dir./x 2"}},
      {"file.txt:stream", stream, {"f file.txt:stream 2"}},
      {"backup.toml::$DATA", stream, {"f backup.toml::$DATA 2"}},
      {"console.txt", nullptr, {"f console.txt 2"}},
      {"com10.txt", nullptr, {"f com10.txt 2"}},
      {"nulx", nullptr, {"f nulx 2"}},
      {"a..b", nullptr, {"f a..b 2"}},
      {"COM0", device, {"f COM0 2"}},
      {"lpt0.txt", device, {"f lpt0.txt 2"}},
      {"screens/Com0 .cfg", device, {"d screens/", "f screens/Com0 .cfg 2"}},
      {"CLOCK$", nullptr, {"f CLOCK$ 2"}},
      {"clock$.txt", nullptr, {"f clock$.txt 2"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string fixture = Fixture("winname-" + Hex(c.name) + ".zip");
    const std::string dest = tmp_.Sub(Hex(c.name));
    const Err err = Unzip(fixture, dest);
    if (!kPosix && c.windows != nullptr) {
      // Refused before anything is made for it: not even its directory.
      EXPECT_EQ(err.Text(), "zip: refused entry \"" + c.name + "\": " + c.windows);
      EXPECT_EQ(ListTree(dest), Tree{"f first.txt 2"});
      continue;
    }
    EXPECT_TRUE(err.ok()) << err.Text();
    Tree want = c.tree;
    want.push_back("f first.txt 2");
    want.push_back("f last.txt 2");
    EXPECT_EQ(ListTree(dest), Sorted(want));
    EXPECT_EQ(ReadText(Join({dest, c.name})), "x\n");
  }
}

TEST_P(UnzipTest, NamesDifferingInLetterCase) {
  const Err err = Unzip(Fixture("ok-case.zip"), dest_);
  if (kPosix) {
    ASSERT_TRUE(err.ok()) << err.Text();
    EXPECT_EQ(ListTree(dest_), (Tree{"f Same.txt 14", "f same.txt 7"}));
    EXPECT_EQ(ReadText(Join({dest_, "same.txt"})), "second\n");
  } else {
    // One file there: the later entry would overwrite the earlier one's.
    EXPECT_EQ(err.Text(), R"(zip: refused entry "same.txt": its name differs only in letter )"
                          R"(case from "Same.txt")");
    EXPECT_EQ(ListTree(dest_), (Tree{"f Same.txt 14"}));
  }
}

// Archives whose entries Windows would take for one file, or whose names it
// spells otherwise; ordinary names on POSIX. Each holds first.txt, the
// entries, last.txt.
TEST_P(UnzipTest, SpellingsWindowsTakesForOneFile) {
  // Bytes 0x80 to 0xBF and 0xC0 to 0xFF read as code page 437.
  const std::string cp437_low =
      "\u00c7\u00fc\u00e9\u00e2\u00e4\u00e0\u00e5\u00e7\u00ea\u00eb\u00e8\u00ef\u00ee\u00ec"
      "\u00c4\u00c5\u00c9\u00e6\u00c6\u00f4\u00f6\u00f2\u00fb\u00f9\u00ff\u00d6\u00dc\u00a2"
      "\u00a3\u00a5\u20a7\u0192\u00e1\u00ed\u00f3\u00fa\u00f1\u00d1\u00aa\u00ba\u00bf\u2310"
      "\u00ac\u00bd\u00bc\u00a1\u00ab\u00bb\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556"
      "\u2555\u2563\u2551\u2557\u255d\u255c\u255b\u2510";
  const std::string cp437_high =
      "\u2514\u2534\u252c\u251c\u2500\u253c\u255e\u255f\u255a\u2554\u2569\u2566\u2560\u2550"
      "\u256c\u2567\u2568\u2564\u2565\u2559\u2558\u2552\u2553\u256b\u256a\u2518\u250c\u2588"
      "\u2584\u258c\u2590\u2580\u03b1\u00df\u0393\u03c0\u03a3\u03c3\u00b5\u03c4\u03a6\u0398"
      "\u03a9\u03b4\u221e\u03c6\u03b5\u2229\u2261\u00b1\u2265\u2264\u2320\u2321\u00f7\u2248"
      "\u00b0\u2219\u00b7\u221a\u207f\u00b2\u25a0\u00a0";
  std::string raw_low = "low-";
  std::string raw_high = "high-";
  for (int b = 0x80; b < 0xC0; ++b) raw_low += static_cast<char>(b);
  for (int b = 0xC0; b < 0x100; ++b) raw_high += static_cast<char>(b);
  const std::string case_why = "its name differs only in letter case from ";
  const std::string meet_why = "its name gives the same file name here as ";
  const struct {
    const char* fixture;
    std::string windows_error;  // empty: extracted there too
    Tree windows;               // the tree there, first.txt and last.txt left out
    Tree posix;
  } kCases[] = {
      {"case-file",
       R"(zip: refused entry "usrconfig/BACKUP.TOML": )" + case_why + R"("usrconfig/backup.toml")",
       {"d usrconfig/", "f usrconfig/backup.toml 2"},
       {"d usrconfig/", "f usrconfig/BACKUP.TOML 3", "f usrconfig/backup.toml 2"}},
      {"case-dir",
       R"(zip: refused entry "Usrconfig/backup.toml": )" + case_why + R"("usrconfig")",
       {"d usrconfig/", "f usrconfig/backup.toml 2"},
       {"d Usrconfig/", "f Usrconfig/backup.toml 3", "d usrconfig/", "f usrconfig/backup.toml 2"}},
      {"case-upper-first",
       R"(zip: refused entry "usrconfig/backup.toml": )" + case_why + R"("USRCONFIG")",
       {"d USRCONFIG/", "f USRCONFIG/readme.txt 2"},
       {"d USRCONFIG/", "f USRCONFIG/readme.txt 2", "d usrconfig/", "f usrconfig/backup.toml 3"}},
      {"case-dir-entry",
       R"(zip: refused entry "A/": )" + case_why + R"("a")",
       {"d a/", "d a/b/", "f a/b/c.txt 2"},
       {"d A/", "d a/", "d a/b/", "f a/b/c.txt 2"}},
      {"case-deep",
       R"(zip: refused entry "a/B/d.txt": )" + case_why + R"("a/b")",
       {"d a/", "d a/b/", "f a/b/c.txt 2"},
       {"d a/", "d a/B/", "f a/B/d.txt 3", "d a/b/", "f a/b/c.txt 2"}},
      // The same path spelled the same way: the later entry wins.
      {"exact-twice", "", {"d dir/", "f dir/same.txt 4"}, {"d dir/", "f dir/same.txt 4"}},
      {"mapped",
       "",
       {"f c_t_l 4", "f q_u_o_t_e_ 3", "d screens/", "f screens/a_b.dat 2"},
       {"f c\x01t\x1fl 4", "f q\"u|o?t*e> 3", "d screens/", "f screens/a<b.dat 2"}},
      {"mapped-meet",
       R"(zip: refused entry "a_b.dat": )" + meet_why + R"("a<b.dat")",
       {"f a_b.dat 2"},
       {"f a<b.dat 2", "f a_b.dat 3"}},
      {"mapped-dir-meet",
       R"(zip: refused entry "x*/2.txt": )" + meet_why + R"("x?")",
       {"d x_/", "f x_/1.txt 2"},
       {"d x*/", "f x*/2.txt 3", "d x?/", "f x?/1.txt 2"}},
      {"cp437",
       "",
       {"d Gr\u00f6\u00dfe/", "f Gr\u00f6\u00dfe/\u00e4 2", "f Gr\u00f6\u00dfe/\u00f6 3",
        "f low-" + cp437_low + " 4", "f high-" + cp437_high + " 4", "f caf\u00e9 5"},
       {"d Gr\x94\xe1"
        "e/",
        "f Gr\x94\xe1"
        "e/\x84 2",
        "f Gr\x94\xe1"
        "e/\x94 3",
        "f " + raw_low + " 4", "f " + raw_high + " 4", "f caf\u00e9 5"}},
      {"cp437-meets-utf8",
       "zip: refused entry \"\u00e4.txt\": " + meet_why + R"("\x84.txt")",
       {"f \u00e4.txt 2"},
       {"f \x84.txt 2", "f \u00e4.txt 3"}},
      {"cp437-case",
       "zip: refused entry \"\u00c4.txt\": " + case_why + R"("\x84.txt")",
       {"f \u00e4.txt 2"},
       {"f \x84.txt 2", "f \u00c4.txt 3"}},
      // A "~" alone is nothing special: only an element that opens
      // something under another name is refused.
      {"tilde",
       "",
       {"d a~1/", "f a~1/b~2.txt 2", "f a~1/c.txt 3"},
       {"d a~1/", "f a~1/b~2.txt 2", "f a~1/c.txt 3"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fixture);
    const std::string dest = tmp_.Sub(c.fixture);
    const Err err = Unzip(Fixture(std::string("spell-") + c.fixture + ".zip"), dest);
    Tree want = kPosix ? c.posix : c.windows;
    want.push_back("f first.txt 2");
    if (!kPosix && !c.windows_error.empty()) {
      // Refused before anything is made for it.
      EXPECT_EQ(err.Text(), c.windows_error);
    } else {
      EXPECT_TRUE(err.ok()) << err.Text();
      want.push_back("f last.txt 2");
    }
    EXPECT_EQ(ListTree(dest), Sorted(want));
  }
}

// An entry naming by its short 8.3 name a directory an earlier entry made.
TEST_P(UnzipTest, ShortNameOfAnExtractedDirectory) {
  const Err err = Unzip(Fixture("spell-short-name.zip"), dest_);
  const std::string usrconfig = Join({dest_, "controller2.0", "usrconfig"});
  if (kPosix || testing::ShortName(usrconfig) != "USRC~5O3") {
    // Another file system gives usrconfig another short name, or none: the
    // entry makes a directory of that name.
    EXPECT_TRUE(err.ok()) << err.Text();
    EXPECT_EQ(ReadText(Join({dest_, "controller2.0", "USRC~5O3", "backup.toml"})), "22\n");
  } else {
    EXPECT_EQ(err.Text(),
              R"(zip: refused entry "controller2.0/USRC~5O3/backup.toml": "USRC~5O3" is another )"
              R"(name of "usrconfig")");
    EXPECT_FALSE(Exists(Join({dest_, "last.txt"})));
  }
  EXPECT_EQ(ReadText(Join({usrconfig, "backup.toml"})), "1\n");
}

TEST_P(UnzipTest, EntriesSharingDataAreRefused) {
  const std::string fox_size = std::to_string(Fox().size());
  const struct {
    const char* fixture;
    std::string error;
    Tree tree;
  } kCases[] = {
      // Three central records, one local entry: the first is extracted.
      {"bomb-shared.zip",
       R"(zip: refused entry "b.txt": its data overlaps another entry)",
       {"f a.txt " + std::to_string(50 * Fox().size())}},
      // An entry inside another's stored data.
      {"bomb-nested.zip",
       R"(zip: refused entry "inner.txt": its data overlaps another entry)",
       {"f outer.txt " + std::to_string(30 + 9 + Fox().size())}},
      // Entries apart, next to data descriptors, listed out of order.
      {"ok-apart.zip",
       "",
       {"f a.txt " + fox_size, "f b.txt " + fox_size, "f c.txt " + fox_size, "f d.txt " + fox_size,
        "f e.txt " + fox_size}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fixture);
    const std::string dest = tmp_.Sub(c.fixture);
    EXPECT_EQ(Unzip(Fixture(c.fixture), dest).Text(), c.error);
    EXPECT_EQ(ListTree(dest), c.tree);
    const std::string from_bytes = tmp_.Sub(std::string(c.fixture) + "-bytes");
    EXPECT_EQ(UnzipFromBytes(Bytes(Fixture(c.fixture)), from_bytes).Text(), c.error);
    EXPECT_EQ(ListTree(from_bytes), c.tree);
  }
  EXPECT_EQ(ReadText(tmp_.Sub("ok-apart.zip/e.txt")), Fox());
}

TEST_P(UnzipTest, ArchiveChangedDuringExtraction) {
  // The first entry's target is a FIFO, and the entry holds more than a pipe
  // does: extraction waits there, having read the central directory and the
  // start of the archive, until the test, which has changed the archive
  // meanwhile, reads the FIFO.
  enum class Change { kTruncate, kZero };
  constexpr std::uint64_t kMiB = 1 << 20;
  constexpr std::size_t kGateData = 30 + 8;                    // gate.txt's header and name
  constexpr std::size_t kBigData = kGateData + kMiB + 30 + 7;  // big.bin's data
  const struct {
    const char* fixture;
    Change change;
    std::uint64_t at;
    const char* error;
  } kCases[] = {
      {"gate-stored.zip", Change::kTruncate, 2 * kMiB, "unexpected EOF"},
      {"gate-stored.zip", Change::kTruncate, 0, "unexpected EOF"},
      {"gate-stored.zip", Change::kZero, 2 * kMiB, "zip: checksum error"},
      {"gate-deflate.zip", Change::kTruncate, 2 * kMiB, "unexpected EOF"},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.fixture) + " at " + std::to_string(c.at));
    const std::string archive = tmp_.Sub("archive" + std::to_string(n));
    const std::string dest = tmp_.Sub("dest" + std::to_string(n++));
    const std::vector<std::uint8_t> original = Bytes(Fixture(c.fixture));
    ASSERT_TRUE(WriteFile(archive, std::string(original.begin(), original.end())));
    ASSERT_TRUE(platform::MkdirAll(dest, 0777).ok());
    if (!testing::MakeFifo(Join({dest, "gate.txt"}))) GTEST_SKIP() << "no FIFOs here";

    Err err;
    std::thread extraction([&] { err = Unzip(archive, dest); });
    std::ifstream gate(Join({dest, "gate.txt"}), std::ios::binary);  // waits for the writer
    if (c.change == Change::kTruncate) {
      std::filesystem::resize_file(archive, c.at);
    } else {
      std::fstream f(archive, std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(static_cast<std::streamoff>(c.at));
      const std::string zeros(original.size() - c.at, '\0');
      f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    const std::string first{std::istreambuf_iterator<char>(gate), {}};
    extraction.join();
    EXPECT_EQ(err.Text(), c.error);

    // Each file holds what the archive held, up to the change.
    const std::string gate_data(original.begin() + kGateData, original.begin() + kGateData + kMiB);
    if (c.at < kGateData + kMiB) {
      EXPECT_LT(first.size(), kMiB);
      EXPECT_TRUE(first == gate_data.substr(0, first.size()));
      EXPECT_FALSE(Exists(Join({dest, "big.bin"})));
      continue;
    }
    EXPECT_TRUE(first == gate_data);
    const std::string big = ReadText(Join({dest, "big.bin"}));
    if (c.change == Change::kTruncate) {
      EXPECT_LT(big.size(), 2 * kMiB);
    }
    if (std::string_view(c.fixture) != "gate-stored.zip") continue;
    const std::string data(original.begin() + kBigData, original.begin() + kBigData + 2 * kMiB);
    if (c.change == Change::kTruncate) {
      EXPECT_TRUE(big == data.substr(0, big.size()));
    } else {
      const std::size_t kept = c.at - kBigData;
      ASSERT_EQ(big.size(), 2 * kMiB);
      EXPECT_TRUE(big.substr(0, kept) == data.substr(0, kept));
      EXPECT_EQ(big.find_first_not_of('\0', kept), std::string::npos);
    }
  }
}

// Through a root, a failure says which side failed (the archive, the
// files made from it, or a refused entry), at which entry, and for the files
// the path and the platform's reason apart; its error is the one the
// path-based call returns.
TEST_P(UnzipTest, FailuresNameTheirSideAndEntry) {
  using Kind = UnzipFailure::Kind;
  const struct {
    const char* fixture;
    Kind kind;
    std::string entry;
  } kCases[] = {
      {"fault-corrupt-late.zip", Kind::kRead, "big.txt"},
      {"fault-dd-crc.zip", Kind::kRead, "bad.txt"},
      {"fault-count.zip", Kind::kRead, ""},
      {"fault-local-sig.zip", Kind::kRead, "bad.txt"},
      {"name-dotdot.zip", Kind::kRefused, "../x"},
      {"tool-python-deflate.zip", Kind::kNone, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fixture);
    const std::string dest = tmp_.Sub(std::string(c.fixture) + "-root");
    auto [file, err] = platform::Open(Fixture(c.fixture), platform::OpenFlags::kRead);
    ASSERT_TRUE(err.ok()) << err.Text();
    const UnzipFailure f = Unzip(platform::Root::Process(), file, dest);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.ok(), c.kind == Kind::kNone);
    EXPECT_EQ(f.err.Text(), Unzip(Fixture(c.fixture), tmp_.Sub(c.fixture)).Text());
    const UnzipFailure b = UnzipFromBytes(platform::Root::Process(), Bytes(Fixture(c.fixture)),
                                          tmp_.Sub(std::string(c.fixture) + "-bytes"));
    EXPECT_EQ(b.kind, c.kind);
    EXPECT_EQ(b.err.Text(), f.err.Text());
    if (c.kind == Kind::kRead && !c.entry.empty()) {
      EXPECT_EQ(f.entry, c.entry);
      EXPECT_EQ(b.entry, c.entry);
    } else if (c.kind != Kind::kRefused) {
      EXPECT_EQ(f.entry, "");
    } else {
      EXPECT_EQ(f.entry, c.entry);
    }
    EXPECT_EQ(f.path, "");
    EXPECT_EQ(f.reason, "");
  }
}

TEST_P(UnzipTest, FailureToMakeADirectoryNamesThePathThatFailed) {
  // A file stands where the destination's directory should be made.
  ASSERT_TRUE(WriteFile(tmp_.Sub("blocked"), "a file"));
  const std::string dest = Join({tmp_.Sub("blocked"), "out"});
  const UnzipFailure f =
      UnzipFromBytes(platform::Root::Process(), Bytes(Fixture("tool-python-deflate.zip")), dest);
  ASSERT_EQ(f.kind, UnzipFailure::Kind::kCreate) << f.err.Text();
  EXPECT_FALSE(f.entry.empty());
  EXPECT_FALSE(f.reason.empty());
  EXPECT_TRUE(f.path == dest || f.path.starts_with(dest) || dest.starts_with(f.path)) << f.path;
  EXPECT_EQ(f.err.Text(), "mkdir " + f.path + ": " + f.reason);
}

TEST_P(UnzipTest, FullDiskIsAWriteFailureWithThePathAndTheReason) {
  TempDir small;
  if (!testing::MountSmallFilesystem(small.path(), 64 * 1024)) {
    GTEST_SKIP() << "cannot mount a small file system here (needs root on Linux)";
  }
  std::string big;
  for (int i = 0; big.size() < 256 * 1024; ++i) big += std::to_string(i * 7919) + "\n";
  std::vector<std::uint8_t> archive;
  {
    const std::string zip_path = tmp_.Sub("big.zip");
    const std::string data_path = tmp_.Sub("big.txt");
    ASSERT_TRUE(WriteFile(data_path, big));
    const auto r = testing::RunCommand({"/usr/bin/env", "python3", "-c",
                                        "import sys,zipfile\n"
                                        "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)"
                                        " as z: z.write(sys.argv[2],'dir/big.txt')",
                                        zip_path, data_path},
                                       tmp_.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    archive = Bytes(zip_path);
  }
  auto [root, err] = platform::Root::Open(small.path());
  ASSERT_TRUE(err.ok()) << err.Text();
  const UnzipFailure f = UnzipFromBytes(root, archive, "tmp");
  testing::Unmount(small.path());
  ASSERT_EQ(f.kind, UnzipFailure::Kind::kWrite) << f.err.Text();
  EXPECT_EQ(f.entry, "dir/big.txt");
  EXPECT_EQ(f.path, Join({"tmp", "dir", "big.txt"}));
  EXPECT_EQ(f.reason, "No space left on device");
  EXPECT_EQ(f.err.Text(), "write " + f.path + ": " + f.reason);
}

// What an extraction below a root of its own returned and left there.
struct Ended {
  UnzipFailure failure;
  Tree tree;  // testing::SnapshotTree of the destination
};

Ended ExtractBelow(const std::string& dir, const std::vector<std::uint8_t>& archive,
                   ExtractMode mode) {
  EXPECT_TRUE(platform::MkdirAll(dir, 0755).ok());
  auto [root, err] = platform::Root::Open(dir);
  EXPECT_TRUE(err.ok()) << err.Text();
  Ended e;
  e.failure = UnzipFromBytes(root, archive, "tmp", nullptr, mode);
  e.tree = testing::SnapshotTree(Join({dir, "tmp"}));
  return e;
}

void ExpectSameEnd(const Ended& threads, const Ended& one) {
  EXPECT_EQ(threads.failure.kind, one.failure.kind);
  EXPECT_EQ(threads.failure.entry, one.failure.entry);
  EXPECT_EQ(threads.failure.path, one.failure.path);
  EXPECT_EQ(threads.failure.reason, one.failure.reason);
  EXPECT_EQ(threads.failure.err.Text(), one.failure.err.Text());
  // Lines hold whole files: the first that differs says enough.
  EXPECT_EQ(threads.tree.size(), one.tree.size());
  const auto [t, o] =
      std::mismatch(threads.tree.begin(), threads.tree.end(), one.tree.begin(), one.tree.end());
  if (t != threads.tree.end() || o != one.tree.end()) {
    const auto shown = [](const Tree& tree, Tree::const_iterator at) {
      return at == tree.end() ? std::string("(nothing)") : at->substr(0, 80);
    };
    ADD_FAILURE() << "on threads " << shown(threads.tree, t) << "\non one " << shown(one.tree, o);
  }
}

// Many files, or large ones, written on several threads end as written one
// after the other: the same failure, and the same tree with the same bytes and bits,
// whatever goes wrong where, also from a file.
TEST_P(UnzipTest, ManyEntriesOnThreadsEndAsOnOne) {
  if (extract::FileWriters::Threads() == 0) GTEST_SKIP() << "a single core writes on one thread";
  using Kind = UnzipFailure::Kind;
  const struct {
    const char* fixture;
    Kind kind;         // how the extraction on one thread ends
    std::size_t made;  // entries it leaves at the least: the fault lies far in
  } kCases[] = {
      {"many-plain.zip", Kind::kNone, 400},      {"many-duplicates.zip", Kind::kNone, 400},
      {"many-crc.zip", Kind::kRead, 300},        {"many-under-file.zip", Kind::kCreate, 250},
      {"many-refused.zip", Kind::kRefused, 250}, {"many-local-sig.zip", Kind::kRead, 300},
      {"many-method.zip", Kind::kRead, 300},     {"large-crc.zip", Kind::kRead, 5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fixture);
    const std::vector<std::uint8_t> archive = Bytes(Fixture(c.fixture));
    const Ended one =
        ExtractBelow(tmp_.Sub(std::string(c.fixture) + "-one"), archive, ExtractMode::kOneThread);
    ASSERT_EQ(one.failure.kind, c.kind) << one.failure.err.Text();
    ASSERT_GE(one.tree.size(), c.made);
    ExpectSameEnd(ExtractBelow(tmp_.Sub(std::string(c.fixture) + "-threads"), archive,
                               ExtractMode::kAnyThreads),
                  one);
    // From a file the entries come through windows of the file instead.
    const std::string dir = tmp_.Sub(std::string(c.fixture) + "-file");
    auto [file, open_err] = platform::Open(Fixture(c.fixture), platform::OpenFlags::kRead);
    ASSERT_TRUE(open_err.ok()) << open_err.Text();
    ASSERT_TRUE(platform::MkdirAll(dir, 0755).ok());
    auto [dir_root, dir_err] = platform::Root::Open(dir);
    ASSERT_TRUE(dir_err.ok()) << dir_err.Text();
    Ended from_file;
    from_file.failure = Unzip(dir_root, file, "tmp");
    from_file.tree = testing::SnapshotTree(Join({dir, "tmp"}));
    ExpectSameEnd(from_file, one);
  }
}

// A disk that fills while files are written on several threads: the
// extraction starts again on one thread and ends where that one ends.
TEST_P(UnzipTest, AFullDiskOnThreadsEndsAsOnOne) {
  if (extract::FileWriters::Threads() == 0) GTEST_SKIP() << "a single core writes on one thread";
  const std::vector<std::uint8_t> archive = Bytes(Fixture("many-plain.zip"));
  std::vector<Ended> ends;
  for (const ExtractMode mode : {ExtractMode::kOneThread, ExtractMode::kAnyThreads}) {
    TempDir small;
    // Room for about half of the files.
    if (!testing::MountSmallFilesystem(small.path(), 1 << 20)) {
      GTEST_SKIP() << "cannot mount a small file system here (needs root on Linux)";
    }
    ends.push_back(ExtractBelow(small.path(), archive, mode));
    testing::Unmount(small.path());
  }
  ASSERT_EQ(ends[0].failure.kind, UnzipFailure::Kind::kWrite) << ends[0].failure.err.Text();
  EXPECT_EQ(ends[0].failure.reason, "No space left on device");
  ExpectSameEnd(ends[1], ends[0]);
}

INSTANTIATE_TEST_SUITE_P(Inflaters, UnzipTest, ::testing::ValuesIn(zip::AvailableInflaters()),
                         ziptest::InflaterName);

}  // namespace
}  // namespace corvix::utils
