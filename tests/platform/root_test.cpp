// A held directory reaches nothing outside it through a link: neither a
// link standing on a path nor one another thread swaps in for a directory
// while operations go on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/system.hpp"
#include "tests/support/test_support.hpp"
#include "utils/platform/fs.hpp"
#include "utils/platform/root.hpp"

namespace corvix::platform {
namespace {

using testing::TempDir;

// Every entry below dir with its bits, and each file's bytes.
std::vector<std::string> Snapshot(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& line : testing::ListTree(dir)) {
    std::string rel = line.substr(2);
    if (line.starts_with("d ")) {
      rel.pop_back();
    } else {
      rel = rel.substr(0, rel.rfind(' '));
    }
    const std::string path = Join({dir, rel});
    const auto st = Lstat(path);
    const bool regular = st.ok() && st.value.type == FileType::kRegular;
    out.push_back(line + " " + std::to_string(st.value.perm) +
                  (regular ? " " + testing::ReadText(path) : ""));
  }
  return out;
}

// What a directory holds, in the victim outside the root and in the
// directory the links stand for: a file to overwrite, an empty directory to
// remove, a directory with a file to move, remove or change.
void Populate(const std::string& dir) {
  ASSERT_TRUE(testing::WriteFile(Join({dir, "secret"}), "secret\n"));
  ASSERT_TRUE(testing::WriteFile(Join({dir, "sub", "keep"}), "keep\n"));
  ASSERT_TRUE(MkdirAll(Join({dir, "empty"}), 0755).ok());
}

// Links to the victim the way this system makes them: its own links, or,
// where it makes none (Wine), the host system's links beneath it.
class Links {
 public:
  Links() : own_(Probe()) {}
  // Whether links can be made here at all.
  bool available() const { return own_ || !testing::HostPath(".").empty(); }
  bool Make(const std::string& target, const std::string& link) const {
    if (own_) return testing::MakeSymlink(target, link, true);
    return testing::RunHostShell("ln -s '" + testing::HostPath(target) + "' '" +
                                 testing::HostPath(link) + "'");
  }
  // Whether the links are this system's own. Wine, whose links are the
  // host's, deletes and renames by the host's full path of a handle when
  // the call is made, not through the handle: a link swapped in for a
  // directory above the entry after it was opened and checked is followed
  // by Wine itself, and nothing a program does can keep it from that.
  bool own() const { return own_; }
  // Swaps dir (a directory) for a link to target and back again and again
  // for `seconds`, or until stop.
  void Race(const std::string& dir, const std::string& target, int seconds,
            const std::atomic<bool>& stop) const {
    if (!own_) {
      // The host's calls, in one shell: Wine's own would act on what the
      // link names.
      const std::string d = testing::HostPath(dir);
      const std::string r = d + ".real";
      (void)testing::RunHostShell("end=$(($(date +%s)+" + std::to_string(seconds) +
                                  ")); while [ $(date +%s) -lt $end ]; do " + "mv '" + d + "' '" +
                                  r + "' && ln -s '" + testing::HostPath(target) + "' '" + d +
                                  "'; rm -rf '" + d + "' 2>/dev/null; mv '" + r + "' '" + d +
                                  "'; done");
      return;
    }
    const std::string real = dir + ".real";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!stop.load() && std::chrono::steady_clock::now() < end) {
      if (!Rename(dir, real).ok()) continue;
      (void)testing::MakeSymlink(target, dir, true);
      // The link stays a moment, long enough for a slow operation to meet it.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      // The link, or the directory an operation made again in its place.
      (void)RemoveAll(dir);
      (void)Rename(real, dir);
    }
  }
  // Removes the link itself, never what it names.
  bool Unmake(const std::string& link) const {
    if (own_) return Remove(link).ok();
    return testing::RunHostShell("rm -f '" + testing::HostPath(link) + "'");
  }

 private:
  static bool Probe() {
    TempDir dir;
    return testing::MakeSymlink(dir.path(), dir.Sub("probe"), true) &&
           Remove(dir.Sub("probe")).ok();
  }
  bool own_;
};

// One operation of a root on a path through the directory "l" (or "a/b"
// while it races).
struct Op {
  const char* name;
  std::function<Err(const Root&, const std::string&)> run;
  // Whether the operation ends in deleting or renaming an entry the
  // victim has too.
  bool deletes_or_renames = false;
};

Err Wrote(Result<File> r) {
  if (!r.ok()) return r.err;
  return r.value.Write("owned\n");
}

const std::vector<Op>& Ops() {
  static const std::vector<Op> ops = {
      {"truncate and write a file",
       [](const Root& root, const std::string& d) {
         return Wrote(root.OpenFile(d + "/secret", OpenFlags::kWrite | OpenFlags::kTruncate));
       }},
      {"append to a file",
       [](const Root& root, const std::string& d) {
         return Wrote(root.OpenFile(d + "/secret", OpenFlags::kAppend | OpenFlags::kCreate));
       }},
      {"create a file",
       [](const Root& root, const std::string& d) {
         Err err = Wrote(root.OpenFile(d + "/new", OpenFlags::kWrite | OpenFlags::kCreate));
         (void)root.Remove(d + "/new");
         return err;
       }},
      {"make a directory",
       [](const Root& root, const std::string& d) {
         Err err = root.Mkdir(d + "/made", 0755);
         (void)root.Remove(d + "/made");
         return err;
       }},
      {"make directories",
       [](const Root& root, const std::string& d) {
         Err err = root.MkdirAll(d + "/deep/er", 0755);
         (void)root.RemoveAll(d + "/deep");
         return err;
       }},
      {"remove an empty directory",
       [](const Root& root, const std::string& d) {
         Err err = root.Remove(d + "/empty");
         if (err.ok()) (void)root.Mkdir(d + "/empty", 0755);
         return err;
       },
       true},
      {"remove a file",
       [](const Root& root, const std::string& d) { return root.Remove(d + "/sub/keep"); }, true},
      {"remove a tree",
       [](const Root& root, const std::string& d) { return root.RemoveAll(d + "/sub"); }, true},
      {"move a file out",
       [](const Root& root, const std::string& d) {
         Err err = root.Rename(d + "/secret", "moved");
         if (err.ok()) (void)root.Rename("moved", d + "/secret");
         return err;
       },
       true},
      {"move a file in",
       [](const Root& root, const std::string& d) {
         if (!Wrote(root.OpenFile("incoming", OpenFlags::kWrite | OpenFlags::kCreate)).ok()) {
           return Err::Text("cannot make incoming");
         }
         Err err = root.Rename("incoming", d + "/incoming");
         (void)root.Remove("incoming");
         return err;
       },
       true},
      {"change bits",
       [](const Root& root, const std::string& d) { return root.Chmod(d + "/secret", 0400); }},
  };
  return ops;
}

// Puts back in dir what the operations take away, where the directory
// itself is there.
void Restore(const Root& root, const std::string& d) {
  (void)root.MkdirAll(d + "/sub", 0755);
  (void)root.MkdirAll(d + "/empty", 0755);
  if (!root.Lstat(d + "/sub/keep").ok()) {
    (void)Wrote(root.OpenFile(d + "/sub/keep", OpenFlags::kWrite | OpenFlags::kCreate));
  }
  (void)root.Chmod(d + "/secret", 0644);
  (void)root.Remove(d + "/new");
  (void)root.Remove(d + "/made");
  (void)root.RemoveAll(d + "/deep");
  (void)root.Remove(d + "/incoming");
}

// Whether err refuses a path for a link on it, as the system says so.
bool Refused(const Err& err) {
  if (err.ok()) return false;
  const std::string text = err.Text();
  for (const std::string& reason : testing::LinkRefusalReasons()) {
    if (text.ends_with(": " + reason)) return true;
  }
  return false;
}

// A victim directory outside the working directory work, which a root
// holds.
class RootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!links.available()) GTEST_SKIP() << "this system makes no symbolic links here";
    Populate(victim);
    ASSERT_TRUE(MkdirAll(work, 0755).ok());
    before = Snapshot(victim);
  }
  // Opens the root on work, once work holds what a test puts there.
  void Hold() {
    auto [held, err] = Root::Open(work);
    ASSERT_TRUE(err.ok()) << err.Text();
    root = std::move(held);
  }

  const Links links;
  TempDir base;
  const std::string victim = base.Sub("victim");
  const std::string work = base.Sub("work");
  std::vector<std::string> before;
  Root root = Root::Process();
};

TEST_F(RootTest, EveryOperationThroughALinkIsRefused) {
  ASSERT_TRUE(links.Make(victim, Join({work, "l"})));
  ASSERT_NO_FATAL_FAILURE(Hold());
  for (const Op& op : Ops()) {
    SCOPED_TRACE(op.name);
    const Err e = op.run(root, "l");
    EXPECT_TRUE(Refused(e)) << e.Text();
  }
  // The link itself, last on a path: never followed. Removing it takes the
  // link, or is refused where the system cannot take a link itself (Wine).
  for (const char* rel : {"l/", "l"}) {
    SCOPED_TRACE(rel);
    EXPECT_TRUE(Refused(root.Stat(rel).err)) << root.Stat(rel).err.Text();
    EXPECT_TRUE(Refused(root.IdentityOf(rel).err)) << root.IdentityOf(rel).err.Text();
    EXPECT_TRUE(Refused(root.ReadDir(rel).err)) << root.ReadDir(rel).err.Text();
  }
  EXPECT_EQ(root.Lstat("l").value.type, FileType::kSymlink);
  const auto listed = root.ReadDir(".");
  ASSERT_TRUE(listed.ok()) << listed.err.Text();
  ASSERT_EQ(listed.value.size(), 1u);
  EXPECT_EQ(listed.value[0].name, "l");
  EXPECT_FALSE(listed.value[0].is_dir) << "a listing followed the link";
  const Err removed = root.RemoveAll("l");
  EXPECT_TRUE(removed.ok() || Refused(removed)) << removed.Text();
  EXPECT_EQ(root.Lstat("l").ok(), !removed.ok());
  EXPECT_EQ(Snapshot(victim), before) << "an operation reached through the link";
  if (!removed.ok()) {
    EXPECT_TRUE(links.Unmake(Join({work, "l"})));
  }
}

TEST_F(RootTest, ALinkSwappedInForADirectoryLeadsNowhere) {
  Populate(Join({work, "a", "b"}));
  ASSERT_NO_FATAL_FAILURE(Hold());

  std::atomic<bool> stop{false};
  std::atomic<bool> raced{false};
  std::thread racer([&] {
    links.Race(Join({work, "a", "b"}), victim, 4, stop);
    raced = true;
  });
  int done = 0;
  int refused = 0;
  while (!raced.load()) {
    for (const Op& op : Ops()) {
      if (op.deletes_or_renames && !links.own()) continue;  // see Links::own
      const Err e = op.run(root, "a/b");
      done += e.ok() ? 1 : 0;
      refused += Refused(e) ? 1 : 0;
      Restore(root, "a/b");
    }
  }
  stop = true;
  racer.join();
  EXPECT_EQ(Snapshot(victim), before) << "an operation reached the victim through a link";
  // Both sides of the race were met: operations on the directory, and the
  // link refused.
  EXPECT_GT(done, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace corvix::platform
