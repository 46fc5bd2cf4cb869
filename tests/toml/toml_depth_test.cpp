// How deep a document may nest: for every construct that opens a level
// (inline arrays, inline tables, dotted keys, [table] and [[array]] headers,
// and mixes of them), a document at the limit reads, one level more is
// refused with the depth text and the line of the value that went too deep,
// and the tree a document at the limit gives is as deep as its count says.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "domain/model/device/backup.hpp"
#include "utils/codec/text_form.hpp"
#include "utils/codec/toml.hpp"

namespace corvix::codec::toml {
namespace {

constexpr std::size_t kLimit = kMaxNesting;
constexpr std::size_t kHalf = kMaxNesting / 2;

// n names part, joined by separator.
std::string Dotted(std::size_t n, std::string_view part = "a", std::string_view separator = ".") {
  std::string s(part);
  for (std::size_t i = 1; i < n; ++i) s += std::string(separator) + std::string(part);
  return s;
}

// inner inside n pairs of open and close.
std::string Nest(std::string_view open, std::string_view close, std::size_t n,
                 std::string_view inner) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += open;
  s += inner;
  for (std::size_t i = 0; i < n; ++i) s += close;
  return s;
}

// The headers [[a]], [[a.a]], ... down to n names, each an array of tables
// inside the last element of the one before: two levels per name.
std::string TableArrays(std::size_t n) {
  std::string s;
  for (std::size_t k = 1; k <= n; ++k) s += "[[" + Dotted(k) + "]]\n";
  return s;
}

std::string TooDeep(int line) {
  return Sprintf("toml: line %d: tables and arrays nest deeper than %d levels", line, kMaxNesting);
}

struct DepthCase {
  std::string name;
  std::string text;
  std::string want;   // the error text; empty: reads
  std::size_t depth;  // when it reads: the depth of its tree
};

std::vector<DepthCase> DepthCases() {
  return {
      // Inline arrays: the array of x is one level down, each nested one more.
      {"arrays at the limit", "x = " + Nest("[", "]", kLimit, ""), "", kLimit},
      {"arrays past the limit", "x = " + Nest("[", "]", kLimit + 1, ""), TooDeep(1), 0},
      {"array elements at the limit", "x = " + Nest("[", "]", kLimit - 1, "1"), "", kLimit},
      {"array elements past the limit", "x = " + Nest("[", "]", kLimit, "1"), TooDeep(1), 0},
      {"arrays over lines at the limit",
       "x = [ # [{\n  '[[', \"]]\",\n  " + Nest("[", "]", kLimit - 1, "") + ",\n]", "", kLimit},
      {"arrays over lines past the limit",
       "x = [ # [{\n  '[[', \"]]\",\n  " + Nest("[", "]", kLimit, "") + ",\n]", TooDeep(3), 0},
      {"a million brackets", "x = " + std::string(1000000, '['), TooDeep(1), 0},
      // At the start of a line '[' opens a header, which nests nothing.
      {"a million header brackets", std::string(1000000, '['),
       "toml: line 1: unexpected '[' where a key should be", 0},

      // Inline tables.
      {"inline tables at the limit", "x = " + Nest("{a = ", "}", kLimit - 1, "1"), "", kLimit},
      {"inline tables past the limit", "x = " + Nest("{a = ", "}", kLimit, "1"), TooDeep(1), 0},
      {"empty inline table at the limit", "x = " + Nest("{a = ", "}", kLimit - 1, "{}"), "",
       kLimit},
      {"empty inline table in arrays past the limit", "x = " + Nest("[", "]", kLimit, "{}"),
       TooDeep(1), 0},
      {"dotted key in an inline table at the limit", "x = {" + Dotted(kLimit - 1) + " = 1}", "",
       kLimit},
      {"dotted key in an inline table past the limit", "x = {" + Dotted(kLimit) + " = 1}",
       TooDeep(1), 0},
      {"a million inline tables", "x = " + Nest("{a = ", "", 1000000, ""), TooDeep(1), 0},

      // Dotted keys: each name one level.
      {"dotted key at the limit", Dotted(kLimit) + " = 1", "", kLimit},
      {"dotted key past the limit", Dotted(kLimit + 1) + " = 1", TooDeep(1), 0},
      {"quoted names at the limit", Dotted(kLimit, "\"q.[r]\"", " . ") + " = 1", "", kLimit},
      {"quoted names past the limit", Dotted(kLimit + 1, "'q.{r}'", " . ") + " = 1", TooDeep(1), 0},
      {"empty array under a dotted key at the limit", Dotted(kLimit) + " = []", "", kLimit},
      {"array element under a dotted key past the limit", Dotted(kLimit) + " = [1]", TooDeep(1), 0},
      {"empty inline table under a dotted key at the limit", Dotted(kLimit) + " = {}", "", kLimit},
      {"inline table member under a dotted key past the limit", Dotted(kLimit) + " = {a = 1}",
       TooDeep(1), 0},
      {"dotted key past the limit without a value", Dotted(kLimit + 1), TooDeep(1), 0},
      {"dotted key past the limit after a CRLF line", "a = 1\r\n" + Dotted(kLimit + 1) + " = 1",
       TooDeep(2), 0},
      {"dotted key past the limit after multi-line strings",
       "s = \"\"\"[{\\\n\"\"\"\nt = '''\n'''\n" + Dotted(kLimit + 1) + " = 1", TooDeep(5), 0},

      // Headers: each name counts two levels, as if it were an array of
      // tables; the keys below count from there.
      {"header at the limit", "[" + Dotted(kHalf) + "]", "", kHalf},
      {"header past the limit", "[" + Dotted(kHalf + 1) + "]", TooDeep(1), 0},
      {"spaced and quoted header at the limit", "[ " + Dotted(kHalf, "'a.b'", " . ") + " ]", "",
       kHalf},
      {"spaced and quoted header past the limit", "[ " + Dotted(kHalf + 1, "\"a]\"", " . ") + " ]",
       TooDeep(1), 0},
      {"key under a header past the limit", "[" + Dotted(kHalf) + "]\nb = 1", TooDeep(2), 0},
      {"dotted key under a header at the limit", "[" + Dotted(kHalf - 1) + "]\nb.c = 1", "",
       kHalf + 1},
      {"dotted key under a header past the limit", "[" + Dotted(kHalf - 1) + "]\nb.c.d = 1",
       TooDeep(2), 0},
      {"a later header counts afresh", "[" + Dotted(kHalf) + "]\n[b]\nc = 1", "", kHalf},
      {"header past the limit without its bracket", "[" + Dotted(kHalf + 1), TooDeep(1), 0},

      // Arrays of tables.
      {"array of tables at the limit", "[[" + Dotted(kHalf) + "]]", "", kHalf + 1},
      {"array of tables past the limit", "[[" + Dotted(kHalf + 1) + "]]", TooDeep(1), 0},
      {"arrays of tables inside arrays of tables at the limit", TableArrays(kHalf), "", kLimit},
      {"key in arrays of tables past the limit", TableArrays(kHalf) + "k = 1", TooDeep(kHalf + 1),
       0},
      {"inline arrays in an array of tables at the limit",
       "[[a]]\nb = " + Nest("[", "]", kLimit - 2, ""), "", kLimit},
      {"inline arrays in an array of tables past the limit",
       "[[a]]\nb = " + Nest("[", "]", kLimit - 1, ""), TooDeep(2), 0},

      // Mixes.
      {"arrays of inline tables at the limit", "x = " + Nest("[{a = ", "}]", kHalf - 1, "[1]"), "",
       kLimit},
      {"arrays of inline tables past the limit", "x = " + Nest("[{a = ", "}]", kHalf - 1, "[[1]]"),
       TooDeep(1), 0},
      {"inline arrays under a header at the limit",
       "[" + Dotted(kHalf / 2) + "]\nk = " + Nest("[", "]", kHalf, ""), "", kHalf / 2 + kHalf},
      {"inline arrays under a header past the limit",
       "[" + Dotted(kHalf / 2) + "]\nk = " + Nest("[", "]", kHalf + 1, ""), TooDeep(2), 0},
      {"every construct at the limit",
       "[[" + Dotted(100) + "]]\n" + Dotted(100) + " = {" + Dotted(100) + " = " +
           Nest("[", "]", kLimit - 400, "1") + "}",
       "", 101 + 100 + 100 + (kLimit - 400)},
      {"every construct past the limit",
       "[[" + Dotted(100) + "]]\n" + Dotted(100) + " = {" + Dotted(100) + " = " +
           Nest("[", "]", kLimit - 399, "1") + "}",
       TooDeep(2), 0},

      // Broken documents: a name is one level deeper from where it begins,
      // at the dot before it or at the first byte of its key, and a value
      // from where it starts; what breaks before that point is reported.
      {"name past the limit broken at its dot", "[" + Dotted(kHalf) + ".\nb = 1", TooDeep(1), 0},
      {"unclosed quoted name past the limit", "x = " + Nest("{a = ", "", kLimit - 1, "{\"a"),
       TooDeep(1), 0},
      {"unclosed quoted name under a header past the limit", "[" + Dotted(kHalf) + "]\n'b = 1",
       TooDeep(2), 0},
      {"no key past the limit", "x = " + Nest("{a = ", "}", kLimit - 1, "{@}"),
       "toml: line 1: unexpected '@' where a key should be", 0},
      {"no value past the limit", "x = " + Nest("[", "]", kLimit, "="),
       "toml: line 1: invalid value \"=\"", 0},
      {"a fault before the document nests too deep", "a = @\nb = " + std::string(kLimit + 1, '['),
       "toml: line 1: invalid value \"@\"", 0},
  };
}

TEST(TomlDepthTest, RefusedOneLevelPastTheLimit) {
  for (const DepthCase& c : DepthCases()) {
    auto [root, err] = ParseDocument(c.text);
    EXPECT_EQ(err.Text(), c.want) << c.name;
    if (err.ok()) {
      EXPECT_EQ(internal::TreeDepth(root), c.depth) << c.name;
    }
    // Reading into a record refuses with the same text.
    device::BackupConfig record;
    EXPECT_EQ(Unmarshal(c.text, record).Text(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace corvix::codec::toml
