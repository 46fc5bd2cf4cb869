// Running corvix on a test package and collecting what it left.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/test_support.hpp"
#include "utils/platform/fs.hpp"

// Defined in builds with AddressSanitizer, whose runtime changes what a
// child under tight limits can do.
#if defined(__SANITIZE_ADDRESS__)
#define CORVIX_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVIX_TEST_SANITIZED 1
#endif
#endif

namespace corvix::e2e {

// A relative path written with "/", in the platform's form.
inline std::string NativePath(std::string_view rel) {
  std::string out(rel);
  for (char& c : out) {
    if (c == '/') c = platform::kSeparator;
  }
  return out;
}

// A package the build made for these tests.
inline std::string Package(std::string_view name) {
  return platform::Join({testing::FixtureDir(), "e2e", name});
}

struct Outcome {
  testing::RunResult run;
  std::vector<std::string> records;  // the whole log, masked
  std::vector<std::string> tree;     // ./tmp, as testing::ListTree gives it
};

// What a run in cwd that ended as run left there.
inline Outcome OutcomeIn(const testing::TempDir& cwd, testing::RunResult run) {
  Outcome o;
  o.run = std::move(run);
  o.records = testing::MaskedRecords(testing::ReadText(cwd.Sub("backupfile.log")));
  o.tree = testing::ListTree(cwd.Sub("tmp"));
  return o;
}

// Runs corvix with the given arguments in cwd.
inline Outcome RunOn(const testing::TempDir& cwd, const std::string& package) {
  return OutcomeIn(cwd, testing::RunCommand({testing::CorvixExe(), package}, cwd.path()));
}

// The same with at most open_files descriptors (ulimit -n; POSIX shells).
inline Outcome RunWithOpenFiles(const testing::TempDir& cwd, const std::string& package,
                                int open_files) {
  return OutcomeIn(cwd,
                   testing::RunCommand({"/bin/sh", "-c", "ulimit -n \"$0\" && exec \"$1\" \"$2\"",
                                        std::to_string(open_files), testing::CorvixExe(), package},
                                       cwd.path()));
}

// The four report lines.
inline std::string Report(std::string_view backup, std::string_view master) {
  return "{\n    \"backup\": \"" + std::string(backup) + "\",\n    \"master\": \"" +
         std::string(master) + "\"\n}\n";
}

}  // namespace corvix::e2e
