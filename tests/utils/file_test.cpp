#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include "run/files.hpp"
#include "run/log/logger.hpp"
#include "tests/support/test_support.hpp"
#include "utils/platform/fs.hpp"

namespace corvix::utils {
namespace {

using platform::Join;
using platform::kSeparator;
using testing::MaskedRecords;
using testing::ReadText;
using testing::TempDir;
using testing::WriteFile;

class FileTest : public testing::LoggedTest {
 protected:
  static std::string S(std::string_view rel) {
    std::string out(rel);
    for (char& c : out) {
      if (c == '/') c = kSeparator;
    }
    return out;
  }
};

TEST_F(FileTest, PathExistsAndFileIsExisted) {
  ASSERT_TRUE(WriteFile(dir_.Sub("f"), "x"));
  // A name the system refuses outright, which is no sign of a missing file.
  const std::string refused = platform::kPathStyle == platform::PathStyle::kPosix
                                  ? std::string(300, 'n')
                                  : std::string("bad<name>");
  const struct {
    std::string path;
    bool exists;
    bool failure;
    bool existed;
  } kCases[] = {
      {dir_.path(), true, false, true},
      {dir_.Sub("f"), true, false, true},
      {dir_.Sub("missing"), false, false, false},
      {Join({dir_.path(), "missing", "deeper"}), false, false, false},
      {Join({dir_.path(), "f", "below"}), false, false, false},
      {Join({dir_.path(), refused}), false, true, true},
  };
  for (const auto& c : kCases) {
    auto r = PathExists(ctx().root, c.path);
    EXPECT_EQ(r.value, c.exists) << c.path;
    EXPECT_EQ(!r.err.ok(), c.failure) << c.path << ": " << r.err.Text();
    EXPECT_EQ(FileIsExisted(ctx().root, c.path), c.existed) << c.path;
  }
  EXPECT_TRUE(Records().empty());
}

TEST_F(FileTest, ReadFile) {
  ASSERT_TRUE(WriteFile(dir_.Sub("f"), std::string("a\0b", 3)));
  auto r = ReadFile(ctx().root, dir_.Sub("f"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::string(r.value.begin(), r.value.end()), std::string("a\0b", 3));
  auto missing = ReadFile(ctx().root, dir_.Sub("missing"));
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(missing.value.empty());
  EXPECT_FALSE(ReadFile(ctx().root, dir_.path()).ok()) << "a directory is no file to read";
}

TEST_F(FileTest, GetAllFilesOrderAndPaths) {
  const std::string d = dir_.Sub("d");
  ASSERT_TRUE(WriteFile(Join({d, "b.txt"}), ""));
  ASSERT_TRUE(WriteFile(Join({d, "A.txt"}), ""));
  ASSERT_TRUE(WriteFile(Join({d, "a", "x"}), ""));
  ASSERT_TRUE(platform::MkdirAll(Join({d, "empty"}), 0777).ok());
  const std::string sep(1, kSeparator);

  auto all = GetAllFiles(ctx().root, d, true);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all.value, (std::vector<std::string>{d + sep + "A.txt", d + sep + "a" + sep + "x",
                                                 d + sep + "b.txt"}));
  auto flat = GetAllFiles(ctx().root, d, false);
  ASSERT_TRUE(flat.ok());
  EXPECT_EQ(flat.value, (std::vector<std::string>{d + sep + "A.txt", d + sep + "b.txt"}));

  // Concatenated as given: a trailing separator doubles.
  auto trailing = GetAllFiles(ctx().root, d + sep, false);
  ASSERT_TRUE(trailing.ok());
  EXPECT_EQ(trailing.value.front(), d + sep + sep + "A.txt");

  auto empty = GetAllFiles(ctx().root, Join({d, "empty"}), true);
  EXPECT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value.empty());
  auto missing = GetAllFiles(ctx().root, dir_.Sub("missing"), true);
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(missing.value.empty());
}

TEST_F(FileTest, GetAllFilesListsLinksAsFiles) {
  const std::string d = dir_.Sub("d");
  ASSERT_TRUE(WriteFile(Join({d, "a.txt"}), ""));
  ASSERT_TRUE(WriteFile(Join({dir_.path(), "elsewhere", "x"}), ""));
  if (!testing::MakeSymlink(dir_.Sub("elsewhere"), Join({d, "sub"}), true)) {
    GTEST_SKIP() << "this system does not make symbolic links";
  }
  auto r = GetAllFiles(ctx().root, d, true);
  ASSERT_TRUE(r.ok()) << r.err.Text();
  const std::string sep(1, kSeparator);
  EXPECT_EQ(r.value, (std::vector<std::string>{d + sep + "a.txt", d + sep + "sub"}));
}

TEST_F(FileTest, RemoveAllClearsTreesAndMissingPaths) {
  const std::string root = dir_.Sub("tmp");
  ASSERT_TRUE(WriteFile(Join({root, "userdata", "x"}), "x"));
  ASSERT_TRUE(testing::MakeReadOnly(Join({root, "userdata", "x"})));
  ASSERT_TRUE(testing::MakeReadOnly(Join({root, "userdata"})));
  EXPECT_TRUE(RemoveAll(ctx(), root).ok());
  EXPECT_FALSE(testing::Exists(root));
  EXPECT_TRUE(RemoveAll(ctx(), root).ok());
  EXPECT_TRUE(Records().empty());
}

TEST_F(FileTest, CopyFileRecordsAndResults) {
  ASSERT_TRUE(WriteFile(dir_.Sub("src.txt"), "hello"));
  ASSERT_TRUE(WriteFile(dir_.Sub("empty"), ""));
  ASSERT_TRUE(WriteFile(dir_.Sub("longer"), "a much longer existing text"));

  const std::string nested = Join({dir_.path(), "x", "y", "z.txt"});
  auto r = CopyFile(ctx(), dir_.Sub("src.txt"), nested);
  ASSERT_TRUE(r.ok()) << r.err.Text();
  EXPECT_EQ(r.value, 5);
  EXPECT_EQ(ReadText(nested), "hello");

  auto over = CopyFile(ctx(), dir_.Sub("src.txt"), dir_.Sub("longer"));
  ASSERT_TRUE(over.ok());
  EXPECT_EQ(ReadText(dir_.Sub("longer")), "hello");

  auto empty = CopyFile(ctx(), dir_.Sub("empty"), dir_.Sub("empty.copy"));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value, 0);
  EXPECT_TRUE(testing::Exists(dir_.Sub("empty.copy")));

  auto not_regular = CopyFile(ctx(), dir_.path(), dir_.Sub("never"));
  EXPECT_EQ(not_regular.value, 0);
  EXPECT_EQ(not_regular.err.Text(), dir_.path() + " is not a regular file");
  EXPECT_FALSE(testing::Exists(dir_.Sub("never")));

  auto missing = CopyFile(ctx(), dir_.Sub("missing"), dir_.Sub("never"));
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(missing.err.IsNotExist());

  // The target's directory cannot be made: a file stands in its place.
  auto blocked = CopyFile(ctx(), dir_.Sub("src.txt"), Join({dir_.path(), "src.txt", "sub", "f"}));
  EXPECT_FALSE(blocked.ok());

  // A directory stands where the target file should be.
  ASSERT_TRUE(platform::MkdirAll(dir_.Sub("adir"), 0777).ok());
  auto create = CopyFile(ctx(), dir_.Sub("src.txt"), dir_.Sub("adir"));
  EXPECT_FALSE(create.ok());

  const auto records = Records();
  ASSERT_EQ(records.size(), 7u);
  EXPECT_EQ(records[0], "INFO copy file success, src: " + dir_.Sub("src.txt") + ", dst: " + nested);
  EXPECT_EQ(records[1],
            "INFO copy file success, src: " + dir_.Sub("src.txt") + ", dst: " + dir_.Sub("longer"));
  EXPECT_EQ(records[2], "INFO copy file success, src: " + dir_.Sub("empty") +
                            ", dst: " + dir_.Sub("empty.copy"));
  EXPECT_EQ(records[3], "ERROR src file is not regular file, " + dir_.path());
  EXPECT_EQ(records[4], "ERROR src file is not exsit, " + dir_.Sub("missing"));
  EXPECT_EQ(records[5], "ERROR  MakeDir err" +
                            platform::MkdirAll(Join({dir_.path(), "src.txt", "sub"}), 0777).Text());
  EXPECT_EQ(records[6], "ERROR dst file create verror, file: " + dir_.Sub("adir") + ", verror: " +
                            platform::Open(dir_.Sub("adir"), platform::OpenFlags::kRead |
                                                                 platform::OpenFlags::kWrite |
                                                                 platform::OpenFlags::kCreate |
                                                                 platform::OpenFlags::kTruncate)
                                .err.Text());
}

TEST_F(FileTest, CopyDirCopiesTreesInOrder) {
  const std::string src = dir_.Sub("controller");
  ASSERT_TRUE(WriteFile(Join({src, "usrconfig", "backup.toml"}), "Mode = 1\n"));
  ASSERT_TRUE(WriteFile(Join({src, "usrconfig", "tmp", "a"}), "a"));
  ASSERT_TRUE(WriteFile(Join({src, "B"}), "b"));
  ASSERT_TRUE(platform::MkdirAll(Join({src, "empty"}), 0777).ok());
  const std::string dst = dir_.Sub("controller2.0");
  ASSERT_TRUE(WriteFile(Join({dst, "stays"}), "s"));
  ASSERT_TRUE(WriteFile(Join({dst, "B"}), "a longer old text"));

  ASSERT_TRUE(CopyDir(ctx(), src, dst).ok());
  EXPECT_EQ(testing::ListTree(dst),
            (std::vector<std::string>{"f B 1", "d empty/", "f stays 1", "d usrconfig/",
                                      "f usrconfig/backup.toml 9", "d usrconfig/tmp/",
                                      "f usrconfig/tmp/a 1"}));
  const auto records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0],
            "INFO copy file success, src: " + Join({src, "B"}) + ", dst: " + Join({dst, "B"}));
  EXPECT_EQ(records[1], "INFO copy file success, src: " + Join({src, "usrconfig", "backup.toml"}) +
                            ", dst: " + Join({dst, "usrconfig", "backup.toml"}));
  EXPECT_EQ(records[2], "INFO copy file success, src: " + Join({src, "usrconfig", "tmp", "a"}) +
                            ", dst: " + Join({dst, "usrconfig", "tmp", "a"}));
}

TEST_F(FileTest, CopyDirOfWideTreesKeepsTheWalkOrder) {
  // Enough files that they are copied many at a time; the records still come
  // in depth-first name order, and a failure ends them where a copy file by
  // file would have stopped.
  const std::string src = dir_.Sub("src");
  std::vector<std::string> order;
  for (const char* sub : {"a", "b"}) {
    for (int f = 100; f < 260; ++f) {
      const std::string name = "f" + std::to_string(f);
      ASSERT_TRUE(WriteFile(Join({src, sub, name}), std::string(sub) + name));
      order.push_back(Join({sub, name}));
    }
  }
  ASSERT_TRUE(WriteFile(Join({src, "z"}), "last"));
  order.push_back("z");

  const std::string dst = dir_.Sub("dst");
  ASSERT_TRUE(CopyDir(ctx(), src, dst).ok());
  auto records = Records();
  ASSERT_EQ(records.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    ASSERT_EQ(records[i], "INFO copy file success, src: " + Join({src, order[i]}) +
                              ", dst: " + Join({dst, order[i]}));
    ASSERT_EQ(ReadText(Join({dst, order[i]})), ReadText(Join({src, order[i]}))) << order[i];
  }

  // A directory where b/f150 should go: the copy fails there.
  const std::string blocked_dst = dir_.Sub("blocked");
  ASSERT_TRUE(platform::MkdirAll(Join({blocked_dst, "b", "f150"}), 0777).ok());
  const std::size_t before = Records().size();
  const Err err = CopyDir(ctx(), src, blocked_dst);
  EXPECT_FALSE(err.ok());
  records = Records();
  const std::size_t failing = 160 + 50;  // all of a/, then b/f100 .. b/f149
  ASSERT_EQ(records.size(), before + failing + 1);
  EXPECT_EQ(records[before + failing - 1],
            "INFO copy file success, src: " + Join({src, "b", "f149"}) +
                ", dst: " + Join({blocked_dst, "b", "f149"}));
  EXPECT_TRUE(records.back().starts_with(
      "ERROR dst file create verror, file: " + Join({blocked_dst, "b", "f150"}) + ", verror: "))
      << records.back();
  EXPECT_TRUE(err.Text().find("f150") != std::string::npos) << err.Text();
}

TEST_F(FileTest, CopyDirEdgeCases) {
  // A missing source: the status failure, nothing made.
  const Err missing = CopyDir(ctx(), dir_.Sub("missing"), dir_.Sub("out"));
  EXPECT_TRUE(missing.IsNotExist()) << missing.Text();
  EXPECT_FALSE(testing::Exists(dir_.Sub("out")));

  // A regular file as the source is copied to the destination.
  ASSERT_TRUE(WriteFile(dir_.Sub("single"), "one"));
  ASSERT_TRUE(CopyDir(ctx(), dir_.Sub("single"), dir_.Sub("copy")).ok());
  EXPECT_EQ(ReadText(dir_.Sub("copy")), "one");

  // An unclean source path still copies below the destination.
  ASSERT_TRUE(WriteFile(Join({dir_.path(), "s", "f"}), "f"));
  ASSERT_TRUE(CopyDir(ctx(), dir_.path() + S("/s/./"), dir_.Sub("t")).ok());
  EXPECT_EQ(ReadText(Join({dir_.path(), "t", "f"})), "f");
}

}  // namespace
}  // namespace corvix::utils

namespace corvix::utils {
namespace {

// Every entry below root: "d rel perm" or "f rel perm bytes", in walk order.
std::vector<std::string> TreeWithModes(const std::string& root) {
  std::vector<std::string> out;
  auto [files, err] = GetAllFiles(platform::Root::Process(), root, true);
  EXPECT_TRUE(err.ok()) << err.Text();
  for (const std::string& f : files) {
    out.push_back(f.substr(root.size()) + " " + std::to_string(platform::Lstat(f).value.perm) +
                  " " + ReadText(f));
  }
  for (const std::string& line : testing::ListTree(root)) {
    if (line.starts_with("d ")) {
      const std::string rel = line.substr(2, line.size() - 3);
      out.push_back(line + " " + std::to_string(platform::Lstat(Join({root, rel})).value.perm));
    }
  }
  return out;
}

class MoveDirTest : public FileTest {
 protected:
  // The same small tree below dir_/name: read-only and writable files, a
  // read-only directory, an empty directory, names that sort around "/".
  void MakeTree(const std::string& name) {
    const std::string r = dir_.Sub(name);
    ASSERT_TRUE(WriteFile(Join({r, "usrconfig", "backup.toml"}), "Mode = 1\n"));
    ASSERT_TRUE(WriteFile(Join({r, "a.b"}), "first\n"));
    ASSERT_TRUE(WriteFile(Join({r, "a", "ro.cfg"}), "read only\n"));
    ASSERT_TRUE(WriteFile(Join({r, "a", "x"}), std::string(70000, 'x')));
    ASSERT_TRUE(WriteFile(Join({r, "a-", "y"}), ""));
    ASSERT_TRUE(platform::MkdirAll(Join({r, "empty"}), 0755).ok());
    ASSERT_TRUE(testing::MakeReadOnly(Join({r, "a", "ro.cfg"})));
    ASSERT_TRUE(testing::MakeReadOnly(Join({r, "a"})));
  }

  // Copies cfrom to cto and removes it, moves mfrom (the same tree) to mto,
  // and compares trees and records; files is how many files the trees hold.
  void ExpectMoveEndsAsCopy(std::size_t files);
};

TEST_F(MoveDirTest, EndsAsACopyAndARemoval) {
  MakeTree("cfrom");
  MakeTree("mfrom");
  ExpectMoveEndsAsCopy(5);
}

TEST_F(MoveDirTest, AWideTreeEndsAsACopyAndARemoval) {
  // Enough directories, and directories of files whose bits change, that
  // the move lists and fixes them on every core.
  for (const char* top : {"cfrom", "mfrom"}) {
    MakeTree(top);
    for (int d = 0; d < 40; ++d) {
      const std::string dir = Join({dir_.Sub(top), "wide", "d" + std::to_string(d)});
      for (int f = 0; f < 3; ++f) {
        const std::string file = Join({dir, "f" + std::to_string(f)});
        ASSERT_TRUE(WriteFile(file, std::to_string(d * 3 + f)));
        if ((d + f) % 2 == 0) {
          ASSERT_TRUE(testing::MakeReadOnly(file));
        }
      }
      if (d % 7 == 0) {
        ASSERT_TRUE(testing::MakeReadOnly(dir));
      }
    }
  }
  ExpectMoveEndsAsCopy(5 + 40 * 3);
}

void MoveDirTest::ExpectMoveEndsAsCopy(std::size_t files) {
  ASSERT_TRUE(CopyDir(ctx(), dir_.Sub("cfrom"), dir_.Sub("cto")).ok());
  ASSERT_TRUE(platform::RemoveAll(dir_.Sub("cfrom")).ok());
  const std::vector<std::string> copy_records = Records();
  const std::vector<std::string> copied = TreeWithModes(dir_.Sub("cto"));

  const std::string keep = Join({dir_.Sub("mfrom"), "usrconfig", "backup.toml"});
  ASSERT_TRUE(
      MoveDir(ctx(), dir_.Sub("mfrom"), dir_.Sub("mto"), {keep, dir_.Sub("mfrom/absent.toml")}));
  EXPECT_EQ(TreeWithModes(dir_.Sub("mto")), copied);
  // The records are the copy's, with the moved tree's names.
  const std::vector<std::string> all = Records();
  std::vector<std::string> moved_records(all.begin() + copy_records.size(), all.end());
  for (std::string& r : moved_records) {
    for (const auto& [from, to] : {std::pair{dir_.Sub("mfrom"), dir_.Sub("cfrom")},
                                   std::pair{dir_.Sub("mto"), dir_.Sub("cto")}}) {
      for (std::size_t at; (at = r.find(from)) != std::string::npos;)
        r.replace(at, from.size(), to);
    }
  }
  EXPECT_EQ(moved_records, copy_records);
  EXPECT_EQ(copy_records.size(), files);
  // Only the kept file is back where it was, with its bytes.
  EXPECT_EQ(testing::ListTree(dir_.Sub("mfrom")),
            (std::vector<std::string>{"d usrconfig/", "f usrconfig/backup.toml 9"}));
  EXPECT_EQ(ReadText(keep), "Mode = 1\n");
}

TEST_F(MoveDirTest, RefusesWhatACopyTreatsOtherwise) {
  // Each case leaves the tree where it was, untouched, and logs nothing.
  const struct {
    const char* what;
    std::function<bool(const std::string& src)> prepare;
    std::vector<std::string> keep;
  } kCases[] = {
      {"a link in the tree",
       [](const std::string& src) {
         return testing::MakeSymlink(Join({src, "a.b"}), Join({src, "link"}), false);
       },
       {}},
      {"a kept path that is a directory",
       [](const std::string& src) {
         return platform::MkdirAll(Join({src, "k"}), 0755).ok();
       },
       {"k"}},
      {"a target that exists",
       [this](const std::string&) { return platform::MkdirAll(dir_.Sub("to"), 0755).ok(); },
       {}},
      {"a missing source",
       [](const std::string& src) { return platform::RemoveAll(src).ok(); },
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(platform::RemoveAll(dir_.Sub("from")).ok());
    ASSERT_TRUE(platform::RemoveAll(dir_.Sub("to")).ok());
    MakeTree("from");
    if (!c.prepare(dir_.Sub("from"))) {
      std::cout << "skipped: cannot prepare " << c.what << "\n";
      continue;
    }
    const std::vector<std::string> before = testing::ListTree(dir_.Sub("from"));
    const std::vector<std::string> to_before = testing::ListTree(dir_.Sub("to"));
    const std::size_t records = Records().size();
    std::vector<std::string> keep;
    for (const auto& k : c.keep) keep.push_back(Join({dir_.Sub("from"), k}));
    EXPECT_FALSE(MoveDir(ctx(), dir_.Sub("from"), dir_.Sub("to"), keep));
    EXPECT_EQ(testing::ListTree(dir_.Sub("from")), before);
    EXPECT_EQ(testing::ListTree(dir_.Sub("to")), to_before);
    EXPECT_EQ(Records().size(), records);
  }
}

TEST_F(FileTest, DeepTreesCopyAndListWithFewFilesOpen) {
  // 600 levels: the paths stay within what every system opens. On Windows
  // every level costs a walk of the whole path; fewer levels show the same.
  const int depth = platform::kPathStyle == platform::PathStyle::kPosix ? 600 : 100;
  std::string deep = dir_.Sub("src");
  for (int i = 0; i < depth; ++i) deep += S("/d");
  ASSERT_TRUE(WriteFile(Join({deep, "leaf"}), "bottom\n"));
  const long before = testing::SetOpenFileLimit(64);
  Err copied = CopyDir(ctx(), dir_.Sub("src"), dir_.Sub("dst"));
  auto [files, list_err] = GetAllFiles(ctx().root, dir_.Sub("dst"), true);
  Err removed = RemoveAll(ctx(), dir_.Sub("src"));
  if (before >= 0) testing::SetOpenFileLimit(before);
  ASSERT_TRUE(copied.ok()) << copied.Text();
  ASSERT_TRUE(list_err.ok()) << list_err.Text();
  EXPECT_TRUE(removed.ok()) << removed.Text();
  std::string want = dir_.Sub("dst");
  for (int i = 0; i < depth; ++i) want += kSeparator + std::string("d");
  EXPECT_EQ(files, std::vector<std::string>{want + kSeparator + "leaf"});
  EXPECT_FALSE(testing::Exists(dir_.Sub("src")));
}

}  // namespace
}  // namespace corvix::utils
