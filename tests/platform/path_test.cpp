#include <gtest/gtest.h>

#include "utils/platform/path.hpp"

namespace corvix::platform {
namespace {

struct Case {
  const char* in;
  const char* want;
};

TEST(PathTest, CleanPosix) {
  const Case kCases[] = {
      {"", "."},
      {"abc", "abc"},
      {"abc/def", "abc/def"},
      {"a/b/c", "a/b/c"},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"../../abc", "../../abc"},
      {"/abc", "/abc"},
      {"/", "/"},
      {"abc/", "abc"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"//abc", "/abc"},
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"/../abc", "/abc"},
      {"a\\b", "a\\b"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Clean(c.in, PathStyle::kPosix), c.want) << c.in;
}

TEST(PathTest, CleanWindows) {
  const Case kCases[] = {
      {"c:", "c:."},
      {"c:\\", "c:\\"},
      {"c:\\abc", "c:\\abc"},
      {"c:abc\\..\\..\\.\\.\\..\\def", "c:..\\..\\def"},
      {"c:\\abc\\def\\..\\..", "c:\\"},
      {"c:\\..\\abc", "c:\\abc"},
      {"c:..\\abc", "c:..\\abc"},
      {"\\", "\\"},
      {"/", "\\"},
      {"\\\\i\\..\\c$", "\\\\i\\..\\c$"},
      {"\\\\i\\..\\i\\c$", "\\\\i\\..\\i\\c$"},
      {"\\\\host\\share\\foo\\..\\bar", "\\\\host\\share\\bar"},
      {"//host/share/foo/../baz", "\\\\host\\share\\baz"},
      {"a/b\\c", "a\\b\\c"},
      {"tmp/userdata/../x", "tmp\\x"},
      {"a/../c:", ".\\c:"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Clean(c.in, PathStyle::kWindows), c.want) << c.in;
}

TEST(PathTest, Join) {
  EXPECT_EQ(JoinAs(PathStyle::kPosix, {"", "tmp"}), "tmp");
  EXPECT_EQ(JoinAs(PathStyle::kPosix, {"tmp", "userdata"}), "tmp/userdata");
  EXPECT_EQ(JoinAs(PathStyle::kPosix, {"tmp/", "/a/./b", "..", "c"}), "tmp/a/c");
  EXPECT_EQ(JoinAs(PathStyle::kPosix, {"", ""}), "");
  EXPECT_EQ(JoinAs(PathStyle::kPosix, {"a", ""}), "a");
  EXPECT_EQ(JoinAs(PathStyle::kWindows, {"tmp", "a/b"}), "tmp\\a\\b");
  EXPECT_EQ(JoinAs(PathStyle::kWindows, {"C:\\x", "..\\..\\y"}), "C:\\y");
}

TEST(PathTest, Dir) {
  const Case kPosix[] = {{"", "."},         {".", "."},        {"/.", "/"},
                         {"/", "/"},        {"////", "/"},     {"/foo", "/"},
                         {"x/", "x"},       {"abc", "."},      {"abc/def", "abc"},
                         {"a/b/.x", "a/b"}, {"a/b/c.", "a/b"}, {"a/b/c.x", "a/b"}};
  for (const auto& c : kPosix) EXPECT_EQ(Dir(c.in, PathStyle::kPosix), c.want) << c.in;
  const Case kWindows[] = {{"c:\\", "c:\\"},
                           {"c:.", "c:."},
                           {"c:\\a\\b", "c:\\a"},
                           {"c:a\\b", "c:a"},
                           {"c:a\\b\\c", "c:a\\b"},
                           {"\\\\host\\share", "\\\\host\\share"},
                           {"\\\\host\\share\\", "\\\\host\\share\\"},
                           {"\\\\host\\share\\a", "\\\\host\\share\\"},
                           {"x/y", "x"}};
  for (const auto& c : kWindows) EXPECT_EQ(Dir(c.in, PathStyle::kWindows), c.want) << c.in;
}

TEST(PathTest, Ext) {
  const Case kCases[] = {{"backup.json", ".json"}, {"a/b.JSON", ".JSON"}, {"a.b/c", ""},
                         {"a.json\\c", ""},        {"a/.x", ".x"},        {"noext", ""},
                         {"a.tar.gz", ".gz"},      {"dir.", "."},         {"", ""}};
  for (const auto& c : kCases) EXPECT_EQ(Ext(c.in), c.want) << c.in;
}

TEST(PathTest, IsAbs) {
  EXPECT_TRUE(IsAbs("/x", PathStyle::kPosix));
  EXPECT_FALSE(IsAbs("x/y", PathStyle::kPosix));
  EXPECT_TRUE(IsAbs("C:\\x", PathStyle::kWindows));
  EXPECT_TRUE(IsAbs("C:/x", PathStyle::kWindows));
  EXPECT_FALSE(IsAbs("C:x", PathStyle::kWindows));
  EXPECT_FALSE(IsAbs("\\x", PathStyle::kWindows));
  EXPECT_TRUE(IsAbs("\\\\host\\share\\x", PathStyle::kWindows));
}

TEST(PathTest, ElementProblem) {
  const std::string_view device = "reserved device name";
  const std::string_view dot = "name ends in a dot or a space";
  const std::string_view stream = "\":\" names an alternate data stream";
  const struct {
    const char* element;
    std::string_view windows;  // empty: an ordinary name on Windows too
  } kCases[] = {
      {"CON", device},
      {"nul", device},
      {"Aux.cfg", device},
      {"prn.tar.gz", device},
      {"COM1", device},
      {"com9.log", device},
      {"LPT5", device},
      {"lpt1 .txt", device},
      {"nul  ", dot},
      {"CONOUT$", device},
      {"conin$.x", device},
      {"COM\xc2\xb9", device},
      {"lpt\xc2\xb3.txt", device},
      {"COM0", device},
      {"lpt0.cfg", device},
      {"Com0 .log", device},
      {"CLOCK$", ""},
      {"clock$.txt", ""},
      {"COM00", ""},
      {"COM10", ""},
      {"LPT", ""},
      {"console", ""},
      {"nulx", ""},
      {"xnul", ""},
      {"COM\xc2\xb4", ""},
      {"a..b", ""},
      {".profile", ""},
      {"backup.toml.", dot},
      {"name ", dot},
      {"...", dot},
      {"a:b", stream},
      {"x::$DATA", stream},
      {":", stream},
      {".", ""},
      {"..", ""},
      {"", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ElementProblem(c.element, PathStyle::kWindows), c.windows) << c.element;
    EXPECT_EQ(ElementProblem(c.element, PathStyle::kPosix), "") << c.element;
  }
}

TEST(PathTest, NamesDevice) {
  const struct {
    const char* path;
    bool windows;
  } kCases[] = {
      {"CON", true},
      {"conin$", true},
      {"CONOUT$", true},
      {"AUX", true},
      {R"(\\.\CON)", true},
      {"//./COM3", true},
      {R"(C:\dir\nul.txt)", true},
      {"dir/com1", true},
      {"C:CON", true},
      {"CONSOLE", false},
      {"backup-CON.zip", false},
      {R"(\\?\C:\x.zip)", false},
      {R"(\\host\share\x.zip)", false},
      {R"(\\.\)", false},
      {"CON/x.zip", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(NamesDevice(c.path, PathStyle::kWindows), c.windows) << c.path;
    EXPECT_FALSE(NamesDevice(c.path, PathStyle::kPosix)) << c.path;
  }
}

}  // namespace
}  // namespace corvix::platform
