// What the ZIP tests share: where the build wrote their archives, reading
// files whole, and comparing extracted trees.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/files.hpp"
#include "tests/support/test_support.hpp"
#include "utils/platform/fs.hpp"
#include "utils/zip/inflate.hpp"

namespace corvix::ziptest {

// An archive the build wrote (tests/zip/make_fixtures.py).
inline std::string Fixture(std::string_view name) {
  return platform::Join({testing::FixtureDir(), "zip", name});
}

inline std::vector<std::uint8_t> Bytes(std::string_view path) {
  auto [bytes, err] = utils::ReadFile(platform::Root::Process(), path);
  EXPECT_TRUE(err.ok()) << path << ": " << err.Text();
  return bytes;
}

// Expects the tree at got to hold the same directories and files as want,
// with the same bytes in every file.
inline void ExpectSameTree(const std::string& want, const std::string& got) {
  const std::vector<std::string> want_list = testing::ListTree(want);
  ASSERT_EQ(want_list, testing::ListTree(got)) << got;
  for (const std::string& line : want_list) {
    if (line[0] != 'f') continue;
    const std::string rel = line.substr(2, line.rfind(' ') - 2);
    EXPECT_EQ(testing::ReadText(platform::Join({want, rel})),
              testing::ReadText(platform::Join({got, rel})))
        << rel;
  }
}

// Runs a test once for each inflater the build has, with that one as the
// default, and puts the default back afterwards.
class EachInflater : public ::testing::TestWithParam<zip::InflaterKind> {
 protected:
  void SetUp() override { zip::SetDefaultInflater(GetParam()); }
  void TearDown() override { zip::SetDefaultInflater(zip::AvailableInflaters().front()); }
};

inline std::string InflaterName(const ::testing::TestParamInfo<zip::InflaterKind>& info) {
  return info.param == zip::InflaterKind::kIsal ? "Isal" : "Zlib";
}

}  // namespace corvix::ziptest
