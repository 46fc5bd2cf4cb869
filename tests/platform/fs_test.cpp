#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "tests/support/system.hpp"
#include "tests/support/test_support.hpp"
#include "utils/platform/fs.hpp"

namespace corvix::platform {
namespace {

using testing::TempDir;
using testing::WriteFile;

TEST(FsTest, StatTellsMissingApart) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.Sub("f"), "abc"));
  auto st = Stat(dir.Sub("f"));
  ASSERT_TRUE(st.ok()) << st.err.Text();
  EXPECT_EQ(st.value.type, FileType::kRegular);
  EXPECT_EQ(st.value.size, 3u);
  EXPECT_EQ(Stat(dir.path()).value.type, FileType::kDirectory);

  for (const std::string& missing : {dir.Sub("nope"), dir.Sub("nope/deeper"), dir.Sub("f/below")}) {
    auto m = Stat(missing);
    EXPECT_FALSE(m.ok()) << missing;
    EXPECT_TRUE(m.err.IsNotExist()) << missing << ": " << m.err.Text();
    EXPECT_NE(m.err.Text().find(missing), std::string::npos) << m.err.Text();
  }
}

TEST(FsTest, ReadDirSortsByBytes) {
  TempDir dir;
  for (const char* name : {"b.txt", "A.txt", "a", "_x", "中文", "Z", "1"}) {
    ASSERT_TRUE(WriteFile(dir.Sub(name), "x"));
  }
  ASSERT_TRUE(Mkdir(dir.Sub("dir"), 0777).ok());
  auto [entries, err] = ReadDir(dir.path());
  ASSERT_TRUE(err.ok()) << err.Text();
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name + (e.is_dir ? "/" : ""));
  EXPECT_EQ(names,
            (std::vector<std::string>{"1", "A.txt", "Z", "_x", "a", "b.txt", "dir/", "中文"}));
}

TEST(FsTest, ReadDirFailsOnFilesAndMissingPaths) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.Sub("f"), ""));
  EXPECT_FALSE(ReadDir(dir.Sub("f")).ok());
  EXPECT_FALSE(ReadDir(dir.Sub("missing")).ok());
}

TEST(FsTest, MkdirAllMakesParentsAndGivesOwnerAccess) {
  TempDir dir;
  const std::string deep = Join({dir.path(), "a", "b", "c"});
  ASSERT_TRUE(MkdirAll(deep, 0).ok());
  auto st = Stat(deep);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st.value.type, FileType::kDirectory);
  if (kPathStyle == PathStyle::kPosix) {
    EXPECT_EQ(st.value.perm & 0700, 0700u);
  }
  EXPECT_TRUE(MkdirAll(deep, 0777).ok()) << "an existing directory is no failure";

  ASSERT_TRUE(WriteFile(dir.Sub("file"), ""));
  EXPECT_FALSE(MkdirAll(dir.Sub("file"), 0777).ok());
  EXPECT_FALSE(MkdirAll(Join({dir.path(), "file", "sub"}), 0777).ok());
  EXPECT_EQ(Mkdir(dir.Sub("file"), 0777).kind(), ErrKind::kExist);
}

TEST(FsTest, CanonicalResolvesWhatExistsAndKeepsTheRestAsWritten) {
  TempDir dir;
  ASSERT_TRUE(MkdirAll(Join({dir.path(), "a", "b"}), 0777).ok());
  auto base = Canonical(dir.path());
  ASSERT_TRUE(base.ok()) << base.err.Text();
  ASSERT_TRUE(IsAbs(base.value)) << base.value;
  const struct {
    std::string path;
    std::string want;
  } cases[] = {
      {Join({dir.path(), "a", "b"}), Join({base.value, "a", "b"})},
      {Join({dir.path(), "a", "x", "y"}), Join({base.value, "a", "x", "y"})},
      {Join({dir.path(), "a", "b", "..", "c"}), Join({base.value, "a", "c"})},
      {Join({dir.path(), "missing"}), Join({base.value, "missing"})},
  };
  for (const auto& c : cases) {
    auto got = Canonical(c.path);
    ASSERT_TRUE(got.ok()) << c.path << ": " << got.err.Text();
    EXPECT_EQ(got.value, c.want) << c.path;
  }
  auto root = Canonical(kPathStyle == PathStyle::kPosix ? "/" : "C:\\");
  ASSERT_TRUE(root.ok()) << root.err.Text();
  EXPECT_EQ(root.value, kPathStyle == PathStyle::kPosix ? "/" : "C:\\");
}

TEST(FsTest, CreatedFilesAreReadableByTheirOwner) {
  TempDir dir;
  auto [f, err] = Open(dir.Sub("f"), OpenFlags::kWrite | OpenFlags::kCreate, 0);
  ASSERT_TRUE(err.ok()) << err.Text();
  ASSERT_TRUE(f.Close().ok());
  auto st = Stat(dir.Sub("f"));
  if (kPathStyle == PathStyle::kPosix) {
    EXPECT_EQ(st.value.perm & 0400, 0400u);
    EXPECT_EQ(st.value.perm & 0200, 0u);
  } else {
    EXPECT_EQ(st.value.perm, 0444u) << "no owner write bit gives a read-only file";
  }
}

TEST(FsTest, OpenTruncatesAndAppends) {
  TempDir dir;
  const std::string p = dir.Sub("f");
  ASSERT_TRUE(WriteFile(p, "a long original text"));
  {
    auto [f, err] = Open(p, OpenFlags::kRead | OpenFlags::kWrite | OpenFlags::kCreate |
                                OpenFlags::kTruncate | OpenFlags::kSync);
    ASSERT_TRUE(err.ok());
    ASSERT_TRUE(f.Write("new").ok());
  }
  EXPECT_EQ(testing::ReadText(p), "new");
  {
    auto [f, err] = Open(p, OpenFlags::kAppend | OpenFlags::kCreate, 0644);
    ASSERT_TRUE(err.ok());
    ASSERT_TRUE(f.Write("+more").ok());
  }
  EXPECT_EQ(testing::ReadText(p), "new+more");
}

TEST(FsTest, ReadAt) {
  TempDir dir;
  const std::string p = dir.Sub("f");
  ASSERT_TRUE(WriteFile(p, "0123456789"));
  auto [f, err] = Open(p, OpenFlags::kRead);
  ASSERT_TRUE(err.ok());
  std::uint8_t buf[4];
  auto n = f.ReadAt(buf, 6);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n.value), "6789");
}

TEST(FsTest, CopyStreamsWholeFiles) {
  TempDir dir;
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  ASSERT_TRUE(WriteFile(dir.Sub("src"), big));
  ASSERT_TRUE(WriteFile(dir.Sub("dst"), std::string(5 * 1024 * 1024, 'x')));
  auto [src, e1] = Open(dir.Sub("src"), OpenFlags::kRead);
  auto [dst, e2] = Open(dir.Sub("dst"), OpenFlags::kWrite | OpenFlags::kTruncate);
  ASSERT_TRUE(e1.ok() && e2.ok());
  auto copied = Copy(dst, src);
  ASSERT_TRUE(copied.ok()) << copied.err.Text();
  EXPECT_EQ(copied.value, big.size());
  ASSERT_TRUE(dst.Close().ok());
  EXPECT_TRUE(testing::ReadText(dir.Sub("dst")) == big);
}

TEST(FsTest, RemoveAllTakesReadOnlyTrees) {
  TempDir dir;
  const std::string root = dir.Sub("tree");
  ASSERT_TRUE(WriteFile(Join({root, "a", "b", "file"}), "x"));
  ASSERT_TRUE(WriteFile(Join({root, "a", "ro"}), "x"));
  ASSERT_TRUE(testing::MakeReadOnly(Join({root, "a", "ro"})));
  ASSERT_TRUE(testing::MakeReadOnly(Join({root, "a", "b", "file"})));
  ASSERT_TRUE(testing::MakeReadOnly(Join({root, "a", "b"})));
  ASSERT_TRUE(testing::MakeReadOnly(Join({root, "a"})));
  const Err err = RemoveAll(root);
  EXPECT_TRUE(err.ok()) << err.Text();
  EXPECT_FALSE(testing::Exists(root));
  EXPECT_TRUE(RemoveAll(root).ok()) << "a missing path counts as removed";
  EXPECT_TRUE(RemoveAll(Join({root, "x", "y"})).ok());
}

TEST(FsTest, RemoveAllTakesWideTrees) {
  // Directories with enough files that they are removed many at a time,
  // read-only files and directories among them.
  TempDir dir;
  const std::string root = dir.Sub("tree");
  for (int d = 0; d < 3; ++d) {
    const std::string sub = Join({root, "d" + std::to_string(d)});
    for (int f = 0; f < 150; ++f) {
      const std::string file = Join({sub, "f" + std::to_string(f)});
      ASSERT_TRUE(WriteFile(file, "x"));
      if (f % 7 == 0) {
        ASSERT_TRUE(testing::MakeReadOnly(file));
      }
    }
    ASSERT_TRUE(MkdirAll(Join({sub, "empty"}), 0777).ok());
    if (d == 1) {
      ASSERT_TRUE(testing::MakeReadOnly(sub));
    }
  }
  for (int f = 0; f < 64; ++f) ASSERT_TRUE(WriteFile(Join({root, "top" + std::to_string(f)}), ""));
  const Err err = RemoveAll(root);
  EXPECT_TRUE(err.ok()) << err.Text();
  EXPECT_FALSE(testing::Exists(root));
}

TEST(FsTest, RemoveAllNeverFollowsLinks) {
  TempDir dir;
  const std::string keep = dir.Sub("keep");
  ASSERT_TRUE(WriteFile(Join({keep, "precious"}), "data"));
  const std::string tree = dir.Sub("tree");
  ASSERT_TRUE(MkdirAll(tree, 0777).ok());
  if (!testing::MakeSymlink(keep, Join({tree, "link"}), true)) {
    GTEST_SKIP() << "this system does not make symbolic links";
  }
  ASSERT_TRUE(RemoveAll(tree).ok());
  EXPECT_FALSE(testing::Exists(tree));
  EXPECT_EQ(testing::ReadText(Join({keep, "precious"})), "data");

  // A link as the path itself: the link goes, its target stays.
  ASSERT_TRUE(testing::MakeSymlink(keep, dir.Sub("top"), true));
  ASSERT_TRUE(RemoveAll(dir.Sub("top")).ok());
  EXPECT_FALSE(testing::Exists(dir.Sub("top")));
  EXPECT_EQ(testing::ReadText(Join({keep, "precious"})), "data");
}

TEST(FsTest, LongAndNonAsciiPaths) {
  TempDir dir;
  std::string path = dir.path();
  for (int i = 0; i < 12; ++i) path = Join({path, "控制器目录-répertoire-" + std::to_string(i)});
  ASSERT_GT(path.size(), 300u);
  ASSERT_TRUE(MkdirAll(path, 0777).ok());
  const std::string file = Join({path, "backup.json"});
  ASSERT_TRUE(WriteFile(file, "{}"));
  EXPECT_EQ(testing::ReadText(file), "{}");
  auto [entries, err] = ReadDir(path);
  ASSERT_TRUE(err.ok()) << err.Text();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "backup.json");
  EXPECT_TRUE(RemoveAll(Join({dir.path(), "控制器目录-répertoire-0"})).ok());
  EXPECT_FALSE(testing::Exists(file));
}

TEST(FsTest, CanonicalResolvesLinkedParents) {
  TempDir dir;
  ASSERT_TRUE(MkdirAll(dir.Sub("real/tmp"), 0777).ok());
  auto plain = Canonical(dir.Sub("real/tmp/../tmp/x.zip"));
  ASSERT_TRUE(plain.ok()) << plain.err.Text();
  auto base = Canonical(dir.Sub("real"));
  ASSERT_TRUE(base.ok());
  EXPECT_EQ(plain.value, Join({base.value, "tmp", "x.zip"}));
  if (!testing::MakeSymlink(dir.Sub("real"), dir.Sub("alias"), true)) GTEST_SKIP();
  auto linked = Canonical(dir.Sub("alias/tmp/x.zip"));
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(linked.value, plain.value);
}

}  // namespace
}  // namespace corvix::platform

namespace corvix::platform {
namespace {

TEST(FsTest, RemoveAllTakesTreesDeeperThanAnyPathWithFewFilesOpen) {
  // 3,000 levels: deeper than the longest path the system opens on POSIX.
  // Windows has no such limit; there every level costs a walk of the whole
  // path, so fewer levels show the same.
  const int depth = kPathStyle == PathStyle::kPosix ? 3000 : 300;
  TempDir dir;
  const std::string root = dir.Sub("deep");
  ASSERT_TRUE(MkdirAll(root, 0755).ok());
  ASSERT_TRUE(testing::MakeDeepTree(root, depth));
  // A read-only level half-way down must not stop the removal.
  std::string mid = root;
  for (int i = 0; i < 40; ++i) mid = Join({mid, "d"});
  ASSERT_TRUE(testing::MakeReadOnly(mid));
  const long before = testing::SetOpenFileLimit(64);
  const Err err = RemoveAll(root);
  if (before >= 0) testing::SetOpenFileLimit(before);
  EXPECT_TRUE(err.ok()) << err.Text();
  EXPECT_TRUE(Lstat(root).err.IsNotExist());
}

TEST(FsTest, RenameChmodAndMountPoints) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.Sub("a/f"), "x"));
  ASSERT_TRUE(Rename(dir.Sub("a"), dir.Sub("b")).ok());
  EXPECT_EQ(testing::ReadText(dir.Sub("b/f")), "x");
  EXPECT_FALSE(Rename(dir.Sub("a"), dir.Sub("c")).ok()) << "a is gone";
  ASSERT_TRUE(Chmod(dir.Sub("b/f"), 0444).ok());
  EXPECT_EQ(Stat(dir.Sub("b/f")).value.perm & 0200, 0u);
  ASSERT_TRUE(Chmod(dir.Sub("b/f"), 0644).ok());
  EXPECT_NE(Stat(dir.Sub("b/f")).value.perm & 0200, 0u);
  EXPECT_TRUE(CanRead(dir.Sub("b/f"), false));
  EXPECT_TRUE(CanRead(dir.Sub("b"), true));
  EXPECT_FALSE(CanRead(dir.Sub("nope"), false));
  EXPECT_FALSE(IsMountPoint(dir.Sub("b")));
  EXPECT_FALSE(IsMountPoint(dir.Sub("b/f")));
  if (kPathStyle == PathStyle::kPosix) {
    EXPECT_TRUE(IsMountPoint("/"));
  }
}

// The entries of the readability table below, made in dir: a name, whether
// it is a directory, whether the unprivileged user owns it, its bits, and
// whether that user may read it (and search it, for a directory).
struct ReadableCase {
  const char* name;
  bool is_dir;
  bool owned;
  unsigned mode;
  bool readable;
};
constexpr ReadableCase kReadableCases[] = {
    {"own-0400", false, true, 0400, true},
    // For the owner the owner's bits decide, whatever the others may do.
    {"own-0244", false, true, 0244, false},
    {"root-0600", false, false, 0600, false},
    {"root-0644", false, false, 0644, true},
    {"own-dir-0700", true, true, 0700, true},
    {"own-dir-0600", true, true, 0600, false},
    {"own-dir-0300", true, true, 0300, false},
    {"root-dir-0755", true, false, 0755, true},
    {"root-dir-0700", true, false, 0700, false},
};

// Makes the entries of kReadableCases in dir, and a file "plain".
void MakeReadableCases(const TempDir& dir) {
  for (const auto& c : kReadableCases) {
    const std::string path = dir.Sub(c.name);
    if (c.is_dir) {
      ASSERT_TRUE(MkdirAll(path, 0755).ok());
    } else {
      ASSERT_TRUE(WriteFile(path, "x"));
    }
  }
  ASSERT_TRUE(WriteFile(dir.Sub("plain"), "abc"));
}

TEST(FsTest, ReadDirStatusGivesEachEntrysStatusAndReadability) {
  TempDir dir;
  MakeReadableCases(dir);
  {
    auto [entries, err] = ReadDirStatus(dir.path());
    ASSERT_TRUE(err.ok()) << err.Text();
    auto [plain, plain_err] = ReadDir(dir.path());
    ASSERT_EQ(entries.size(), plain.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE(entries[i].name);
      EXPECT_EQ(entries[i].name, plain[i].name);
      const auto st = Lstat(dir.Sub(entries[i].name));
      EXPECT_EQ(entries[i].info.type, st.value.type);
      EXPECT_EQ(entries[i].info.perm, st.value.perm);
      EXPECT_EQ(entries[i].info.size, st.value.size);
      EXPECT_EQ(entries[i].readable,
                CanRead(dir.Sub(entries[i].name), st.value.type == FileType::kDirectory));
    }
  }
  EXPECT_FALSE(ReadDirStatus(dir.Sub("plain")).ok());
  EXPECT_FALSE(ReadDirStatus(dir.Sub("missing")).ok());
  if (testing::MakeSymlink("plain", dir.Sub("link"), false)) {
    auto [entries, err] = ReadDirStatus(dir.path());
    ASSERT_TRUE(err.ok());
    const auto link = std::find_if(entries.begin(), entries.end(),
                                   [](const DirEntryStatus& e) { return e.name == "link"; });
    ASSERT_NE(link, entries.end());
    EXPECT_EQ(link->info.type, FileType::kSymlink);
    EXPECT_FALSE(link->readable) << "only files and directories are read";
    ASSERT_TRUE(Remove(dir.Sub("link")).ok());
  }
}

// Set to a directory when this test executable runs as the unprivileged
// child of ReadDirStatusTellsReadableAsTheSystemDoes.
constexpr char kProbeEnv[] = "CORVIX_TEST_READABLE_PROBE";

TEST(FsTest, ReadDirStatusTellsReadableAsTheSystemDoes) {
  if (const char* probe = std::getenv(kProbeEnv); probe != nullptr) {
    // The child: one line per entry, "name readable can-read".
    auto [entries, err] = ReadDirStatus(probe);
    ASSERT_TRUE(err.ok()) << err.Text();
    for (const auto& e : entries) {
      std::cout << e.name << ' ' << e.readable << ' '
                << CanRead(Join({probe, e.name}), e.info.type == FileType::kDirectory) << '\n';
    }
    return;
  }
  if (!testing::CanRunUnprivileged()) GTEST_SKIP() << "needs root to run as another user";
  TempDir dir;
  MakeReadableCases(dir);
  ASSERT_TRUE(Remove(dir.Sub("plain")).ok());
  ASSERT_TRUE(testing::GiveToUnprivileged(dir.path()));
  for (const auto& c : kReadableCases) {
    if (c.owned) {
      ASSERT_TRUE(testing::GiveToUnprivileged(dir.Sub(c.name)));
    }
    ASSERT_TRUE(testing::SetMode(dir.Sub(c.name), c.mode));
  }
  auto [self, self_err] = Canonical("/proc/self/exe");
  if (!self_err.ok()) GTEST_SKIP() << "cannot tell this executable's path";
  testing::SetEnv(kProbeEnv, dir.path().c_str());
  testing::ChildSetup setup;
  setup.unprivileged = true;
  testing::Child child({self, "--gtest_filter=FsTest.ReadDirStatusTellsReadableAsTheSystemDoes"},
                       dir.path(), setup);
  testing::SetEnv(kProbeEnv, nullptr);
  auto run = child.Wait(60000);
  ASSERT_TRUE(run.has_value());
  if (run->exit_code == 126 || run->exit_code == 127) GTEST_SKIP() << "cannot run as nobody";
  ASSERT_EQ(run->exit_code, 0) << run->out << run->err;
  std::string want;
  std::vector<ReadableCase> sorted(std::begin(kReadableCases), std::end(kReadableCases));
  std::sort(sorted.begin(), sorted.end(), [](const ReadableCase& a, const ReadableCase& b) {
    return std::string_view(a.name) < std::string_view(b.name);
  });
  for (const auto& c : sorted) {
    want += std::string(c.name) + (c.readable ? " 1 1\n" : " 0 0\n");
  }
  EXPECT_NE(run->out.find(want), std::string::npos) << run->out;
}

TEST(FsTest, ChmodEntriesSetsBitsAsChmodDoes) {
  // The same entries in d and twin: ChmodEntries on d's, Chmod on twin's.
  TempDir dir;
  for (const char* top : {"d", "twin"}) {
    ASSERT_TRUE(WriteFile(Join({dir.Sub(top), "a"}), "a"));
    ASSERT_TRUE(WriteFile(Join({dir.Sub(top), "b"}), "b"));
    ASSERT_TRUE(MkdirAll(Join({dir.Sub(top), "sub"}), 0755).ok());
  }
  auto same_as_chmod = [&](const EntryPerm& p) {
    const std::string twin = Join({dir.Sub("twin"), p.name});
    EXPECT_TRUE(Chmod(twin, p.perm).ok());
    EXPECT_EQ(Lstat(Join({dir.Sub("d"), p.name})).value.perm, Lstat(twin).value.perm) << p.name;
  };
  const EntryPerm perms[] = {{"a", 0444, false}, {"sub", 0555, true}, {"b", 0640, false}};
  ASSERT_TRUE(ChmodEntries(dir.Sub("d"), perms).ok());
  for (const auto& p : perms) same_as_chmod(p);
  if (kPathStyle == PathStyle::kPosix) {
    EXPECT_EQ(Lstat(dir.Sub("d/a")).value.perm, 0444u);
    EXPECT_EQ(Lstat(dir.Sub("d/sub")).value.perm, 0555u);
    EXPECT_EQ(Lstat(dir.Sub("d/b")).value.perm, 0640u);
  }

  // A missing entry stops the changes there, and the failure names it.
  const std::uint32_t b_before = Lstat(dir.Sub("d/b")).value.perm;
  const EntryPerm broken[] = {{"a", 0600, false}, {"gone", 0644, false}, {"b", 0444, false}};
  const Err err = ChmodEntries(dir.Sub("d"), broken);
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.Text().find("gone"), std::string::npos) << err.Text();
  same_as_chmod(broken[0]);
  EXPECT_EQ(Lstat(dir.Sub("d/b")).value.perm, b_before) << "changed after the failure";
  EXPECT_FALSE(ChmodEntries(dir.Sub("missing"), perms).ok());
  EXPECT_TRUE(ChmodEntries(dir.Sub("missing"), {}).ok()) << "nothing to change";
}

}  // namespace
}  // namespace corvix::platform
