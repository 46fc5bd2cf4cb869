#include "utils/codec/toml_document.hpp"

#include <algorithm>
#include <new>
#include <vector>

#include "utils/codec/text_form.hpp"
#include "utils/codec/toml_tree.hpp"

namespace corvix::codec::toml {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16BigEndianMark = "\xFE\xFF";
constexpr std::string_view kUtf16LittleEndianMark = "\xFF\xFE";
// A NUL this close to the start means the file is not UTF-8 at all.
constexpr std::size_t kNulWindow = 6;

// Follows a document just closely enough to bound how deep the parsed tree
// can nest: which text is a key (its dots open tables), which a string (whose
// brackets and dots mean nothing), where inline arrays and tables open and
// close, and what a header line opens. It never under-counts a well-formed
// prefix, and a parser builds nothing past the first fault, so its bound
// holds for every input; past a fault it may over-count, which only refuses
// a document that fails anyway.
class NestingScan {
 public:
  NestingScan(std::string_view text, std::size_t limit) : s_(text), limit_(limit) {}

  std::size_t Run(std::uint32_t* over_line) {
    std::vector<Frame> stack{Frame{true, 0, true, 0}};
    while (!AtEnd()) {
      Frame& f = stack.back();
      const char c = s_[i_];
      if (c == '\n') {
        ++line_;
        ++i_;
        // A line break ends a key/value pair unless an inline array is open.
        if (stack.size() == 1) f.expect_key = true;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
        continue;
      }
      if (c == '#') {
        while (!AtEnd() && s_[i_] != '\n') ++i_;
        continue;
      }
      if (f.table && f.expect_key) {
        if (stack.size() == 1 && c == '[') {
          // A header: every name may be an array of tables, whose element
          // is one level further down.
          ++i_;
          if (Peek(0) == '[') ++i_;
          f.depth = 2 * ScanKey();
          if (!Track(f.depth)) break;
          continue;
        }
        if (c == '}' && stack.size() > 1) {
          stack.pop_back();
          ++i_;
          continue;
        }
        const std::size_t start = i_;
        const std::size_t segments = ScanKey();
        if (i_ == start) {
          ++i_;  // no key starts here: the parser fails at this byte
          continue;
        }
        f.value_depth = f.depth + segments;
        if (!Track(f.value_depth)) break;
        f.expect_key = false;
        continue;
      }
      const std::size_t depth = f.table ? f.value_depth : f.depth + 1;
      if (c == '"' || c == '\'') {
        if (!Track(depth)) break;
        SkipString();
        continue;
      }
      ++i_;
      if (c == '[') {
        if (!Track(depth)) break;
        stack.push_back(Frame{false, depth, false, 0});
      } else if (c == '{') {
        if (!Track(depth)) break;
        stack.push_back(Frame{true, depth, true, 0});
      } else if (c == ']') {
        if (!f.table) stack.pop_back();
      } else if (c == '}') {
        if (f.table && stack.size() > 1) stack.pop_back();
      } else if (c == ',') {
        if (f.table) f.expect_key = true;
      } else if (c != '=') {
        if (!Track(depth)) break;
      }
    }
    if (over_ && over_line != nullptr) *over_line = line_;
    return max_;
  }

 private:
  // An inline array or table, or the top-level table a header opened.
  struct Frame {
    bool table;
    std::size_t depth;        // of the table or array itself
    bool expect_key;          // tables: a key comes next, not a value
    std::size_t value_depth;  // tables: of the value after the last key
  };

  bool AtEnd() const { return i_ >= s_.size(); }
  int Peek(std::size_t k) const {
    return i_ + k < s_.size() ? static_cast<unsigned char>(s_[i_ + k]) : -1;
  }

  bool Track(std::size_t depth) {
    max_ = std::max(max_, depth);
    if (depth <= limit_) return true;
    over_ = true;
    return false;
  }

  // Consumes a key, bare, quoted or dotted, and returns how many names it
  // has. Bytes outside ASCII count as key characters, so a parser that takes
  // more in bare keys still gets counted.
  std::size_t ScanKey() {
    std::size_t segments = 1;
    while (!AtEnd()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == ' ' || c == '\t' || c >= 0x80 || IsBareKeyChar(c)) {
        ++i_;
      } else if (c == '"' || c == '\'') {
        SkipString();
      } else if (c == '.') {
        ++segments;
        ++i_;
      } else {
        break;
      }
    }
    return segments;
  }

  // Consumes a string of any of the four kinds. A single-line string ends at
  // its closing quote or before a line break; a multi-line one at three
  // quotes, which may carry up to two more quotes of content before them.
  void SkipString() {
    const char quote = s_[i_];
    const bool basic = quote == '"';
    if (Peek(1) == quote && Peek(2) == quote) {
      i_ += 3;
      while (!AtEnd()) {
        const char c = s_[i_];
        if (basic && c == '\\') {
          // The escaped byte, whatever it is, neither closes nor opens.
          if (Peek(1) == '\n') ++line_;
          i_ += 2;
          continue;
        }
        if (c == quote && Peek(1) == quote && Peek(2) == quote) {
          std::size_t run = 3;
          while (run < 5 && Peek(run) == quote) ++run;
          i_ += run;
          return;
        }
        if (c == '\n') ++line_;
        ++i_;
      }
      return;
    }
    ++i_;
    while (!AtEnd()) {
      const char c = s_[i_];
      if (c == '\n') return;
      if (basic && c == '\\' && Peek(1) != '\n') ++i_;
      ++i_;
      if (c == quote) return;
    }
  }

  std::string_view s_;
  std::size_t limit_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::size_t max_ = 0;
  bool over_ = false;
};

constexpr char kOutOfMemory[] = "toml: out of memory";

// The Node of tree's entry at index: bounded recursion, as the nesting
// check bounds the tree's depth.
Node Convert(const internal::Tree& tree, std::uint32_t index) {
  const internal::Entry& e = tree.entries[index];
  Node to;
  to.kind = e.kind;
  to.line = e.line;
  switch (e.kind) {
    case Kind::kTable:
      to.is_inline = (e.flags & internal::Entry::kInline) != 0;
      to.members.reserve(e.children.size);
      for (std::uint32_t k = 0; k < e.children.size; ++k) {
        const std::uint32_t m = tree.Child(e, k);
        to.members.push_back(Member{std::string(tree.Key(tree.entries[m])), Convert(tree, m)});
      }
      break;
    case Kind::kArray:
      to.elements.reserve(e.children.size);
      for (std::uint32_t k = 0; k < e.children.size; ++k) {
        to.elements.push_back(Convert(tree, tree.Child(e, k)));
      }
      break;
    case Kind::kInteger:
      to.integer = e.integer;
      break;
    case Kind::kFloat:
      to.number = e.number;
      break;
    case Kind::kBoolean:
      to.boolean = e.integer != 0;
      break;
    default:
      to.text = tree.Text(e);
      break;
  }
  return to;
}

void CollectLines(ValueRef node, std::span<const std::string_view> path, std::uint32_t& best);

// node is set at the path: its own line counts, and so do the headers of an
// array of tables.
void CountSet(ValueRef node, std::uint32_t& best) {
  best = std::max(best, LineOf(node));
  if (KindOf(node) != Kind::kArray) return;
  for (std::size_t i = 0, n = ElementCount(node); i < n; ++i) {
    const ValueRef element = ElementAt(node, i);
    if (KindOf(element) == Kind::kTable && !internal::IsInline(element)) {
      best = std::max(best, LineOf(element));
    }
  }
}

void CollectLines(ValueRef node, std::span<const std::string_view> path, std::uint32_t& best) {
  const Kind kind = KindOf(node);
  if (kind == Kind::kArray) {
    for (std::size_t i = 0, n = ElementCount(node); i < n; ++i) {
      CollectLines(ElementAt(node, i), path, best);
    }
    return;
  }
  if (kind != Kind::kTable) return;
  for (const MemberRef& member : MembersOf(node)) {
    if (member.key != path.front()) continue;
    if (path.size() == 1) {
      CountSet(member.value, best);
    } else {
      CollectLines(member.value, path.subspan(1), best);
    }
  }
}

// Checks made before the reader sees the text; text loses its byte-order
// mark.
Err Prepare(std::string_view& text) {
  text = internal::SkipByteOrderMark(text);
  if (text.substr(0, kNulWindow).find('\0') != std::string_view::npos) {
    return Err::Text(
        "toml: line 1: files cannot contain NULL bytes; probably using UTF-16; "
        "TOML files must be UTF-8");
  }
  // A second mark is no more allowed than one anywhere else in the document.
  if (text.starts_with(kUtf8Mark)) {
    return Err::Text("toml: line 1: a byte-order mark may only begin the document");
  }
  std::uint32_t line = 0;
  if (internal::NestingBound(text, kMaxNesting, &line) > kMaxNesting) {
    return Err::Text(
        Sprintf("toml: line %d: tables and arrays nest deeper than %d levels", line, kMaxNesting));
  }
  return {};
}

}  // namespace

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kString:
      return "string";
    case Kind::kInteger:
      return "integer";
    case Kind::kFloat:
      return "float";
    case Kind::kBoolean:
      return "boolean";
    case Kind::kOffsetDateTime:
      return "offset date-time";
    case Kind::kLocalDateTime:
      return "local date-time";
    case Kind::kLocalDate:
      return "local date";
    case Kind::kLocalTime:
      return "local time";
    case Kind::kArray:
      return "array";
    case Kind::kTable:
      return "table";
  }
  return "unknown";
}

Result<Node> ParseDocument(std::string_view text) {
  Node root;
  Err err = VisitDocument(text, [&root](ValueRef r) {
    root = Convert(*r.tree, r.index);
    return Err{};
  });
  if (!err.ok()) return {{}, err};
  return {std::move(root), {}};
}

Err VisitDocument(std::string_view text, const std::function<Err(ValueRef)>& visit,
                  std::vector<std::uint8_t>* release) {
  if (Err err = Prepare(text); !err.ok()) return err;
  Err result;
  try {
    internal::Tree tree;
    result = internal::ReadTree(text, tree);
    if (result.ok()) result = visit(ValueRef{&tree, 0});
  } catch (const std::bad_alloc&) {
    result = Err::Text(kOutOfMemory);
  }
  if (release != nullptr) std::vector<std::uint8_t>().swap(*release);
  return result;
}

std::uint32_t LastLineOf(ValueRef root, std::span<const std::string_view> path) {
  std::uint32_t best = 0;
  if (!path.empty()) CollectLines(root, path, best);
  return best;
}

namespace internal {

std::string_view SkipByteOrderMark(std::string_view text) {
  for (std::string_view mark : {kUtf8Mark, kUtf16BigEndianMark, kUtf16LittleEndianMark}) {
    if (text.starts_with(mark)) return text.substr(mark.size());
  }
  return text;
}

std::size_t NestingBound(std::string_view text, std::size_t limit, std::uint32_t* line) {
  return NestingScan(text, limit).Run(line);
}

std::size_t TreeDepth(const Node& node) {
  std::size_t depth = 0;
  for (const Node& element : node.elements) depth = std::max(depth, 1 + TreeDepth(element));
  for (const Member& member : node.members) depth = std::max(depth, 1 + TreeDepth(member.value));
  return depth;
}

}  // namespace internal
}  // namespace corvix::codec::toml
