// Clearing ./tmp never destroys what the tool did not make: a package kept
// inside ./tmp is refused before anything is removed, and links met while
// clearing are removed, never followed.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.hpp"
#include "utils/platform/fs.hpp"

namespace corvix {
namespace {

using testing::ReadText;
using testing::TempDir;

std::string Refusal(const std::string& pkg) {
  return "backup package " + pkg +
         " lies inside the working directory tmp, which every run clears; move it elsewhere";
}

TEST(DataSafetyTest, PackageInsideTmpIsRefused) {
  const std::string bytes = ReadText(e2e::Package("v14.zip"));
  for (const std::string& given :
       {e2e::NativePath("tmp/x.zip"), e2e::NativePath("./tmp/../tmp/x.zip"), std::string("tmp")}) {
    SCOPED_TRACE(given);
    TempDir cwd;
    ASSERT_TRUE(testing::WriteFile(cwd.Sub(e2e::NativePath("tmp/x.zip")), bytes));
    const e2e::Outcome o = e2e::RunOn(cwd, given);
    EXPECT_EQ(o.run.exit_code, 0);
    EXPECT_EQ(o.run.out, "");
    EXPECT_EQ(ReadText(cwd.Sub(e2e::NativePath("tmp/x.zip"))), bytes) << "the package was touched";
    EXPECT_EQ(o.records, (std::vector<std::string>{
                             "INFO SetDeviceBackupData start",
                             "INFO setDeviceData tmpPath:tmp",
                             "ERROR " + Refusal(given),
                             "ERROR input arg:" + given + " err:" + Refusal(given),
                         }));
  }
}

TEST(DataSafetyTest, PackageInsideTmpThroughALinkedParentIsRefused) {
  TempDir cwd;
  const std::string bytes = ReadText(e2e::Package("v14.zip"));
  ASSERT_TRUE(testing::WriteFile(cwd.Sub(e2e::NativePath("tmp/x.zip")), bytes));
  if (!testing::MakeSymlink(cwd.Sub("tmp"), cwd.Sub("alias"), true)) {
    GTEST_SKIP() << "this system does not make symbolic links";
  }
  const std::string given = e2e::NativePath("alias/x.zip");
  const e2e::Outcome o = e2e::RunOn(cwd, given);
  EXPECT_EQ(o.run.out, "");
  EXPECT_EQ(ReadText(cwd.Sub(e2e::NativePath("tmp/x.zip"))), bytes);
  ASSERT_EQ(o.records.size(), 4u);
  EXPECT_EQ(o.records[2], "ERROR " + Refusal(given));
}

TEST(DataSafetyTest, PackageBesideTmpWithASimilarNameIsNotRefused) {
  TempDir cwd;
  ASSERT_TRUE(testing::WriteFile(cwd.Sub(e2e::NativePath("tmp2/x.zip")),
                                 ReadText(e2e::Package("v14.zip"))));
  const e2e::Outcome o = e2e::RunOn(cwd, e2e::NativePath("tmp2/x.zip"));
  EXPECT_EQ(o.run.out, e2e::Report("B", "M\\u003c\\u0026\\u003e"));
}

TEST(DataSafetyTest, TmpThatIsALinkLeavesItsTargetAlone) {
  TempDir cwd;
  ASSERT_TRUE(testing::WriteFile(cwd.Sub(e2e::NativePath("keep/precious.txt")), "mine"));
  if (!testing::MakeSymlink(cwd.Sub("keep"), cwd.Sub("tmp"), true)) {
    GTEST_SKIP() << "this system does not make symbolic links";
  }
  const e2e::Outcome o = e2e::RunOn(cwd, e2e::Package("v14.zip"));
  EXPECT_EQ(o.run.out, e2e::Report("B", "M\\u003c\\u0026\\u003e"));
  EXPECT_EQ(ReadText(cwd.Sub(e2e::NativePath("keep/precious.txt"))), "mine");
  EXPECT_EQ(testing::ListTree(cwd.Sub("keep")), std::vector<std::string>{"f precious.txt 4"});
  auto st = platform::Lstat(cwd.Sub("tmp"));
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st.value.type, platform::FileType::kDirectory) << "tmp is now a directory of its own";
}

TEST(DataSafetyTest, LinkInsideAStaleTmpIsRemovedNotFollowed) {
  TempDir cwd;
  ASSERT_TRUE(testing::WriteFile(cwd.Sub(e2e::NativePath("outside/a/precious.txt")), "mine"));
  ASSERT_TRUE(platform::MkdirAll(cwd.Sub(e2e::NativePath("tmp/sub")), 0777).ok());
  if (!testing::MakeSymlink(cwd.Sub("outside"), cwd.Sub(e2e::NativePath("tmp/sub/link")), true)) {
    GTEST_SKIP() << "this system does not make symbolic links";
  }
  const e2e::Outcome o = e2e::RunOn(cwd, e2e::Package("v14.zip"));
  EXPECT_EQ(o.run.out, e2e::Report("B", "M\\u003c\\u0026\\u003e"));
  EXPECT_EQ(ReadText(cwd.Sub(e2e::NativePath("outside/a/precious.txt"))), "mine");
  EXPECT_FALSE(testing::Exists(cwd.Sub(e2e::NativePath("tmp/sub"))));
}

}  // namespace
}  // namespace corvix
