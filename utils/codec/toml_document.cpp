#include "utils/codec/toml_document.hpp"

#include <algorithm>
#include <new>
#include <vector>

#include "utils/codec/toml_tree.hpp"

namespace corvix::codec::toml {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16BigEndianMark = "\xFE\xFF";
constexpr std::string_view kUtf16LittleEndianMark = "\xFF\xFE";
// A NUL this close to the start means the file is not UTF-8 at all.
constexpr std::size_t kNulWindow = 6;

constexpr char kOutOfMemory[] = "toml: out of memory";

// The Node of tree's entry at index: bounded recursion, as the reader
// bounds the tree's depth.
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

std::size_t TreeDepth(const Node& node) {
  std::size_t depth = 0;
  for (const Node& element : node.elements) depth = std::max(depth, 1 + TreeDepth(element));
  for (const Member& member : node.members) depth = std::max(depth, 1 + TreeDepth(member.value));
  return depth;
}

}  // namespace internal
}  // namespace corvix::codec::toml
