// The public JSON parsing corpus: every y_ document accepted, every n_
// document refused; i_ documents may go either way and are only reported.
// Reading a map that keeps some members fails on each exactly as reading
// the whole map.
#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"
#include "utils/codec/json.hpp"
#include "utils/platform/fs.hpp"

namespace corvix::codec::json {
namespace {

TEST(JsonConformanceTest, ParsingCorpus) {
  std::string corpus;
  CORVIX_FIND_CORPUS(corpus, "json");
  const std::string dir = platform::Join({corpus, "test_parsing"});
  auto [entries, err] = platform::ReadDir(dir);
  ASSERT_TRUE(err.ok()) << err.Text();
  int accepted = 0, refused = 0;
  std::string implementation_defined;
  for (const auto& e : entries) {
    const std::string text = testing::ReadText(platform::Join({dir, e.name}));
    Value v;
    const bool ok = Parse(text, v).ok();
    Object m;
    const Err map_err = Unmarshal(text, m);
    // Keeping some members only never changes whether or how a text fails.
    static constexpr std::string_view kSome[] = {"a", "MasterMac"};
    Object some;
    EXPECT_EQ(Unmarshal(text, some, kSome).Text(), map_err.Text()) << e.name;
    if (e.name.rfind("y_", 0) == 0) {
      EXPECT_TRUE(ok) << e.name;
      ++accepted;
    } else if (e.name.rfind("n_", 0) == 0) {
      EXPECT_FALSE(ok) << e.name;
      EXPECT_FALSE(map_err.ok()) << e.name;
      ++refused;
    } else {
      implementation_defined += "  " + e.name + (ok ? ": accepted\n" : ": refused\n");
    }
  }
  EXPECT_EQ(accepted, 95);
  EXPECT_EQ(refused, 188);
  std::printf("i_ outcomes:\n%s", implementation_defined.c_str());
}

}  // namespace
}  // namespace corvix::codec::json
