// Reads a TOML 1.0.0 document into the compact tree of toml_tree.hpp, in one
// pass over the text, and answers the questions of toml_document.hpp about
// the values of such a tree.
//
// While reading, the children of each table and array form a list linked
// through next_, so that a table opened again by a later header, or an array
// of tables that gets another element, grows in place; keys are looked up by
// walking that list, and through one hash index (toml_member_index.hpp) for
// the members of tables that grow large, so that no table costs time in the
// square of its size.
// Once the whole text is read, one pass lists every container's children
// side by side in document order and drops the links.
#include <algorithm>
#include <cstring>
#include <limits>

#include "utils/codec/text_form.hpp"
#include "utils/codec/toml_member_index.hpp"
#include "utils/codec/toml_scalar.hpp"
#include "utils/codec/toml_tree.hpp"
#include "utils/codec/utf8.hpp"

namespace corvix::codec::toml {
namespace internal {
namespace {

// A table with this many members is found through the hash index; below it
// a walk of its few members is quicker.
constexpr std::uint16_t kIndexAt = 12;
constexpr std::uint16_t kMaxSmallCount = std::numeric_limits<std::uint16_t>::max();
// Offsets and sizes in a tree are 32-bit.
constexpr std::size_t kMaxText = std::numeric_limits<std::uint32_t>::max() - 1;

// How an error message names the byte at which reading stopped.
std::string Describe(int c) {
  if (c < 0) return "end of the document";
  if (c == '\n') return "line break";
  if (c == '\r') return "carriage return";
  if (c > ' ' && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  if (c == ' ') return "space";
  if (c == '\t') return "tab";
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "byte 0x";
  out += kHex[(c >> 4) & 0xF];
  out += kHex[c & 0xF];
  return out;
}

// What a message says a record holds: "an integer", "an inline table".
std::string WhatItHolds(const Entry& e) {
  std::string what = (e.flags & Entry::kInline) != 0 && e.kind == Kind::kTable
                         ? "inline table"
                         : std::string(KindName(e.kind));
  const bool vowel = what[0] == 'a' || what[0] == 'i' || what[0] == 'o';
  return (vowel ? "an " : "a ") + what;
}

// Whether a key, well formed or not, starts at c: a character of a bare key,
// a quote, a dot, or a byte outside ASCII.
bool StartsKey(int c) { return IsBareKeyChar(c) || c == '"' || c == '\'' || c == '.' || c >= 0x80; }

class Reader {
 public:
  Reader(std::string_view text, Tree& tree) : s_(text), t_(tree), index_(tree) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Err Run() {
    t_.text = s_;
    NewEntry(Kind::kTable, Entry::kDefined, 1);
    // The table the last header opened, and the depth it is counted at.
    std::uint32_t current = 0;
    std::size_t depth = 0;
    for (;;) {
      SkipSpace();
      const int c = Peek(0);
      if (c < 0) break;
      if (c == '\n') {
        ++i_;
        ++line_;
        continue;
      }
      if (c == '[') {
        if (!Header(current, depth)) return Error();
      } else if (c != '#' && c != '\r') {
        if (!KeyValue(current, depth)) return Error();
      }
      if (!EndOfLine()) return Error();
    }
    LayOut();
    return {};
  }

 private:
  // One name of a key: where its text lies, and the line it is on.
  struct KeyPart {
    Span span;
    bool in_arena;
  };
  int Peek(std::size_t k) const {
    return i_ + k < s_.size() ? static_cast<unsigned char>(s_[i_ + k]) : -1;
  }

  bool Fail(std::string message) {
    if (error_.empty()) {
      error_ = std::move(message);
      error_line_ = line_;
    }
    return false;
  }
  bool Unexpected(std::string_view where) {
    return Fail("unexpected " + Describe(Peek(0)) + std::string(where));
  }
  Err Error() const { return Err::Text(Sprintf("toml: line %d: %s", error_line_, error_)); }
  bool TooDeep() {
    return Fail(Sprintf("tables and arrays nest deeper than %d levels", kMaxNesting));
  }

  // ---- the tree while it is read ----

  std::uint32_t NewEntry(Kind kind, std::uint8_t flags, std::uint32_t line) {
    const std::uint32_t index = t_.entries.Add();
    next_.Add();
    Entry& e = t_.entries[index];
    e.kind = kind;
    e.flags = flags;
    e.line = line;
    if (kind == Kind::kTable || kind == Kind::kArray) e.children = {0, 0};
    return index;
  }

  std::string_view PartText(const KeyPart& part) const {
    return part.in_arena ? std::string_view(t_.arena).substr(part.span.at, part.span.size)
                         : s_.substr(part.span.at, part.span.size);
  }

  // Appends child to the list of parent's children.
  void Link(std::uint32_t parent, std::uint32_t child) {
    Entry& p = t_.entries[parent];
    if (p.children.at == 0) {
      p.children.at = child;
    } else {
      next_[p.children.size] = child;
    }
    p.children.size = child;
  }

  // Makes child the member of table under the key part.
  void AddMember(std::uint32_t table, std::uint32_t child, const KeyPart& part) {
    Entry& c = t_.entries[child];
    c.key = part.span;
    if (part.in_arena) c.flags |= Entry::kKeyInArena;
    Link(table, child);
    Entry& tb = t_.entries[table];
    if (tb.small_count < kMaxSmallCount) ++tb.small_count;
    if (tb.small_count == kIndexAt) {
      for (std::uint32_t m = tb.children.at; m != 0; m = next_[m]) index_.Insert(table, m);
    } else if (tb.small_count > kIndexAt) {
      index_.Insert(table, child);
    }
  }

  // The member of table under key, or 0.
  std::uint32_t Find(std::uint32_t table, std::string_view key) const {
    const Entry& tb = t_.entries[table];
    if (tb.small_count >= kIndexAt) return index_.Find(table, key);
    for (std::uint32_t m = tb.children.at; m != 0; m = next_[m]) {
      if (t_.Key(t_.entries[m]) == key) return m;
    }
    return 0;
  }

  // Lists the children of every container side by side in t_.children, in
  // document order, and drops the links.
  void LayOut() {
    const std::uint32_t n = t_.entries.size();
    t_.children.reserve(n - 1);
    for (std::uint32_t i = 0; i < n; ++i) {
      Entry& e = t_.entries[i];
      if (e.kind != Kind::kTable && e.kind != Kind::kArray) continue;
      const auto first = static_cast<std::uint32_t>(t_.children.size());
      for (std::uint32_t c = e.children.at; c != 0; c = next_[c]) t_.children.push_back(c);
      e.children = {first, static_cast<std::uint32_t>(t_.children.size()) - first};
    }
    next_.Clear();
    index_.Clear();
  }

  // ---- lines, space and comments ----

  void SkipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }

  // At '#': skips the comment up to its line break.
  bool SkipComment() {
    ++i_;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if ((c >= 0x20 && c < 0x7F) || c == '\t') {
        ++i_;
      } else if (c >= 0x80) {
        const std::size_t n = Utf8SequenceLength(s_, i_);
        if (n == 0) return Fail("invalid UTF-8 in a comment");
        i_ += n;
      } else if (c == '\n' || (c == '\r' && Peek(1) == '\n')) {
        return true;
      } else {
        return Fail(Describe(c) + " is a control character, which comments cannot hold");
      }
    }
    return true;
  }

  // Space, an optional comment, and the line break or the end of the text.
  bool EndOfLine() {
    SkipSpace();
    if (Peek(0) == '#' && !SkipComment()) return false;
    const int c = Peek(0);
    if (c < 0) return true;
    if (c == '\n') {
      ++i_;
      ++line_;
      return true;
    }
    if (c == '\r' && Peek(1) == '\n') {
      i_ += 2;
      ++line_;
      return true;
    }
    if (c == '\r') return Fail("a carriage return must be followed by a line feed");
    return Unexpected(" where the line should end");
  }

  // Space, line breaks and comments between the elements of an array.
  bool SkipBlank() {
    for (;;) {
      SkipSpace();
      const int c = Peek(0);
      if (c == '#') {
        if (!SkipComment()) return false;
      } else if (c == '\n') {
        ++i_;
        ++line_;
      } else if (c == '\r') {
        if (Peek(1) != '\n') return Fail("a carriage return must be followed by a line feed");
        i_ += 2;
        ++line_;
      } else {
        return true;
      }
    }
  }

  // ---- keys ----

  // Reads a key, bare, quoted or dotted, into key_, with the space around
  // its dots. A key of more than max_parts names nests too deep; each name
  // counts from where it begins, at the dot before it or, for the first, at
  // whatever starts the key, even when the name then turns out broken.
  bool ReadKey(std::size_t max_parts) {
    key_.clear();
    for (;;) {
      SkipSpace();
      const int c = Peek(0);
      if (key_.size() == max_parts && (!key_.empty() || StartsKey(c))) return TooDeep();
      KeyPart part{};
      if (IsBareKeyChar(c)) {
        const std::size_t start = i_;
        while (IsBareKeyChar(Peek(0))) ++i_;
        part = {{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(i_ - start)}, false};
      } else if (c == '"' || c == '\'') {
        if (Peek(1) == c && Peek(2) == c) return Fail("a key cannot be a multi-line string");
        if (!ReadString(part.span, part.in_arena)) return false;
      } else if (key_.empty()) {
        return Unexpected(" where a key should be");
      } else {
        return Unexpected(" after '.' in a key");
      }
      key_.push_back(part);
      SkipSpace();
      if (Peek(0) != '.') return true;
      ++i_;
    }
  }

  // The key read so far, as the document spells its names, for messages.
  std::string KeyText(std::size_t parts) const {
    std::string out;
    for (std::size_t k = 0; k < parts; ++k) {
      if (k > 0) out += '.';
      out += PartText(key_[k]);
    }
    return out;
  }

  // ---- statements ----

  // A key, '=' and a value, set in table, which is counted at depth: each
  // name of the key one level further down.
  bool KeyValue(std::uint32_t table, std::size_t depth) {
    const std::uint32_t line = line_;
    if (!ReadKey(kMaxNesting - depth)) return false;
    const std::size_t value_depth = depth + key_.size();
    if (Peek(0) != '=') {
      return Unexpected(Peek(0) == '\n' || Peek(0) < 0 ? " after a key; expected '=' and a value"
                                                       : " after a key; expected '='");
    }
    ++i_;
    SkipSpace();
    std::uint32_t target = table;
    for (std::size_t k = 0; k + 1 < key_.size(); ++k) {
      std::uint32_t child = Find(target, PartText(key_[k]));
      if (child == 0) {
        child = NewEntry(Kind::kTable, Entry::kDotted, line);
        AddMember(target, child, key_[k]);
      } else {
        Entry& e = t_.entries[child];
        if (e.kind != Kind::kTable) {
          return Fail(Sprintf("a dotted key cannot add to %s, which holds %s",
                              QuoteInput(KeyText(k + 1)), WhatItHolds(e)));
        }
        if ((e.flags & Entry::kInline) != 0) {
          return Fail(Sprintf("a dotted key cannot add to the inline table %s",
                              QuoteInput(KeyText(k + 1))));
        }
        if ((e.flags & (Entry::kDotted | Entry::kImplicit)) == 0) {
          return Fail(Sprintf("a dotted key cannot add to the table %s, which a header opened",
                              QuoteInput(KeyText(k + 1))));
        }
        // Keys set through it define it: no header may open it now.
        e.flags = static_cast<std::uint8_t>((e.flags & ~Entry::kImplicit) | Entry::kDotted);
      }
      target = child;
    }
    const KeyPart last = key_.back();
    if (Find(target, PartText(last)) != 0) {
      return Fail(Sprintf("duplicate key %s", QuoteInput(KeyText(key_.size()))));
    }
    std::uint32_t value = 0;
    if (!ReadValue(value, value_depth)) return false;
    AddMember(target, value, last);
    return true;
  }

  // A [table] or [[array of tables]] header; current becomes the table it
  // opens, and depth the depth its keys count from: two levels for each
  // name, as if each named an array of tables, whose elements lie one
  // level below it.
  bool Header(std::uint32_t& current, std::size_t& depth) {
    const std::uint32_t line = line_;
    ++i_;
    const bool array = Peek(0) == '[';
    if (array) ++i_;
    if (!ReadKey(kMaxNesting / 2)) return false;
    depth = 2 * key_.size();
    if (Peek(0) != ']' || (array && Peek(1) != ']')) {
      return Unexpected(array ? " in a header; expected ']]'" : " in a header; expected ']'");
    }
    i_ += array ? 2 : 1;
    std::uint32_t table = 0;
    for (std::size_t k = 0; k + 1 < key_.size(); ++k) {
      std::uint32_t child = Find(table, PartText(key_[k]));
      if (child == 0) {
        child = NewEntry(Kind::kTable, Entry::kImplicit, line);
        AddMember(table, child, key_[k]);
      } else {
        const Entry& e = t_.entries[child];
        if (e.kind == Kind::kArray && (e.flags & Entry::kTableArray) != 0) {
          child = e.children.size;  // the last element
        } else if (e.kind != Kind::kTable) {
          return Fail(Sprintf("a header cannot open a table inside %s, which holds %s",
                              QuoteInput(KeyText(k + 1)), WhatItHolds(e)));
        } else if ((e.flags & Entry::kInline) != 0) {
          return Fail(Sprintf("a header cannot open a table inside the inline table %s",
                              QuoteInput(KeyText(k + 1))));
        }
      }
      table = child;
    }
    const KeyPart last = key_.back();
    std::uint32_t child = Find(table, PartText(last));
    const auto name = [&] { return QuoteInput(KeyText(key_.size())); };
    const auto bare_name = [&] { return ShowInput(KeyText(key_.size())); };
    if (!array) {
      if (child == 0) {
        child = NewEntry(Kind::kTable, Entry::kDefined, line);
        AddMember(table, child, last);
      } else {
        Entry& e = t_.entries[child];
        if (e.kind == Kind::kTable && (e.flags & Entry::kImplicit) != 0) {
          e.flags = static_cast<std::uint8_t>((e.flags & ~Entry::kImplicit) | Entry::kDefined);
          e.line = line;
        } else if (e.kind == Kind::kTable && (e.flags & Entry::kDotted) != 0) {
          return Fail(Sprintf("table %s was made by dotted keys; a header cannot open it", name()));
        } else if (e.kind == Kind::kTable && (e.flags & Entry::kInline) == 0) {
          return Fail(Sprintf("table %s is defined twice", name()));
        } else if (e.kind == Kind::kArray && (e.flags & Entry::kTableArray) != 0) {
          return Fail(Sprintf("%s is an array of tables; [%s] cannot open it as a table", name(),
                              bare_name()));
        } else {
          return Fail(Sprintf("a header cannot open %s, which holds %s", name(), WhatItHolds(e)));
        }
      }
      current = child;
      return true;
    }
    if (child == 0) {
      child = NewEntry(Kind::kArray, Entry::kTableArray, line);
      AddMember(table, child, last);
    } else {
      const Entry& e = t_.entries[child];
      if (e.kind != Kind::kArray || (e.flags & Entry::kTableArray) == 0) {
        return Fail(Sprintf("[[%s]] cannot add a table to %s, which holds %s", bare_name(), name(),
                            WhatItHolds(e)));
      }
    }
    const std::uint32_t element = NewEntry(Kind::kTable, Entry::kDefined, line);
    Link(child, element);
    current = element;
    return true;
  }

  // ---- values ----

  // A value at depth levels below the root. The recursion through arrays
  // and inline tables stops at kMaxNesting.
  bool ReadValue(std::uint32_t& out, std::size_t depth) {
    const int c = Peek(0);
    if (c < 0 || c == '\n' || c == '\r' || c == '#' || c == ',' || c == ']' || c == '}') {
      return Unexpected(" where a value should be");
    }
    // A value nests too deep where it starts; a stray '=' starts none.
    if (depth > kMaxNesting && c != '=') return TooDeep();
    if (c == '"' || c == '\'') {
      out = NewEntry(Kind::kString, 0, line_);
      Span span{0, 0};
      bool in_arena = false;
      if (!ReadString(span, in_arena)) return false;
      Entry& e = t_.entries[out];
      e.text = span;
      if (in_arena) e.flags |= Entry::kTextInArena;
      return true;
    }
    if (c == '[') return ReadArray(out, depth);
    if (c == '{') return ReadInlineTable(out, depth);
    return ReadScalar(out);
  }

  bool ReadArray(std::uint32_t& out, std::size_t depth) {
    out = NewEntry(Kind::kArray, Entry::kInline, line_);
    ++i_;
    for (;;) {
      if (!SkipBlank()) return false;
      if (Peek(0) == ']') break;
      std::uint32_t element = 0;
      if (!ReadValue(element, depth + 1)) return false;
      Link(out, element);
      if (!SkipBlank()) return false;
      if (Peek(0) == ']') break;
      if (Peek(0) != ',') return Unexpected(" in an array; expected ',' or ']'");
      ++i_;
    }
    ++i_;
    return true;
  }

  bool ReadInlineTable(std::uint32_t& out, std::size_t depth) {
    out = NewEntry(Kind::kTable, Entry::kInline, line_);
    ++i_;
    SkipSpace();
    if (Peek(0) == '}') {
      ++i_;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (Peek(0) == '}') return Fail("an inline table cannot end with ','");
      if (!KeyValue(out, depth)) return false;
      SkipSpace();
      if (Peek(0) == '}') break;
      if (Peek(0) != ',') {
        return Unexpected(Peek(0) == '\n' || Peek(0) == '\r'
                              ? " in an inline table, which must stay on one line"
                              : " in an inline table; expected ',' or '}'");
      }
      ++i_;
    }
    ++i_;
    return true;
  }

  // A string of any of the four kinds, the cursor on its first quote. Text
  // that needs no decoding stays a view into the document; anything else is
  // decoded into the arena.
  bool ReadString(Span& span, bool& in_arena) {
    const char quote = s_[i_];
    const bool basic = quote == '"';
    const bool multi = Peek(1) == quote && Peek(2) == quote;
    i_ += multi ? 3 : 1;
    if (multi) {
      // A line break right after the opening quotes is not part of the text.
      if (Peek(0) == '\n') {
        ++i_;
        ++line_;
      } else if (Peek(0) == '\r' && Peek(1) == '\n') {
        i_ += 2;
        ++line_;
      }
    }
    std::size_t seg = i_;  // start of the text not yet copied
    bool copying = false;
    std::size_t arena_at = 0;
    auto copy = [&](std::size_t upto) {
      if (!copying) {
        copying = true;
        arena_at = t_.arena.size();
      }
      t_.arena.append(s_.data() + seg, upto - seg);
    };
    std::size_t end = 0;
    for (;;) {
      if (i_ >= s_.size()) return Fail("the string is not closed before the end of the document");
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == static_cast<unsigned char>(quote)) {
        if (!multi) {
          end = i_++;
          break;
        }
        std::size_t run = 1;
        while (Peek(run) == quote) ++run;
        if (run < 3) {
          i_ += run;
          continue;
        }
        if (run > 5) return Fail("a multi-line string cannot end with more than five quotes");
        end = i_ + run - 3;
        i_ += run;
        break;
      }
      if (c == '\\' && basic) {
        copy(i_);
        if (multi && LineEndingBackslash()) {
          seg = i_;
          continue;
        }
        if (!Escape()) return false;
        seg = i_;
        continue;
      }
      if (c >= 0x80) {
        const std::size_t n = Utf8SequenceLength(s_, i_);
        if (n == 0) return Fail("invalid UTF-8 in a string");
        i_ += n;
        continue;
      }
      if ((c >= 0x20 && c != 0x7F) || c == '\t') {
        ++i_;
        continue;
      }
      if (multi && c == '\n') {
        ++i_;
        ++line_;
        continue;
      }
      if (multi && c == '\r' && Peek(1) == '\n') {
        // Line breaks in the text are line feeds, however the file ends its
        // lines.
        copy(i_);
        t_.arena += '\n';
        i_ += 2;
        ++line_;
        seg = i_;
        continue;
      }
      if (c == '\n' || (c == '\r' && Peek(1) == '\n')) {
        return Fail("the string is not closed on its line");
      }
      if (c == '\r') return Fail("a carriage return must be followed by a line feed");
      return Fail(Describe(c) + " is a control character, which strings cannot hold unescaped");
    }
    if (copying) {
      copy(end);
      span = {static_cast<std::uint32_t>(arena_at),
              static_cast<std::uint32_t>(t_.arena.size() - arena_at)};
    } else {
      span = {static_cast<std::uint32_t>(seg), static_cast<std::uint32_t>(end - seg)};
    }
    in_arena = copying;
    return true;
  }

  // At a backslash in a multi-line basic string: when only space follows it
  // on its line, skips it, the line break and all space and line breaks
  // after that, and returns true.
  bool LineEndingBackslash() {
    std::size_t k = i_ + 1;
    while (k < s_.size() && (s_[k] == ' ' || s_[k] == '\t')) ++k;
    if (k >= s_.size()) return false;
    if (s_[k] != '\n' && !(s_[k] == '\r' && k + 1 < s_.size() && s_[k + 1] == '\n')) return false;
    i_ = k;
    for (;;) {
      const int c = Peek(0);
      if (c == ' ' || c == '\t') {
        ++i_;
      } else if (c == '\n') {
        ++i_;
        ++line_;
      } else if (c == '\r' && Peek(1) == '\n') {
        i_ += 2;
        ++line_;
      } else {
        return true;
      }
    }
  }

  // At a backslash in a basic string: decodes the escape into the arena.
  bool Escape() {
    const int e = Peek(1);
    char plain = 0;
    switch (e) {
      case 'b':
        plain = '\b';
        break;
      case 't':
        plain = '\t';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'r':
        plain = '\r';
        break;
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case 'u':
      case 'U': {
        const std::size_t digits = e == 'u' ? 4 : 8;
        std::uint32_t cp = 0;
        for (std::size_t k = 0; k < digits; ++k) {
          const int d = DigitValue(Peek(2 + k));
          if (d > 15) {
            return Fail(std::string("\\") + static_cast<char>(e) + " needs " +
                        std::to_string(digits) + " hexadecimal digits");
          }
          cp = cp * 16 + static_cast<std::uint32_t>(d);
        }
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
          return Fail("the escape " + std::string(s_.substr(i_, 2 + digits)) +
                      " names no Unicode scalar value");
        }
        AppendUtf8(t_.arena, cp);
        i_ += 2 + digits;
        return true;
      }
      default:
        if (e < 0) return Fail("the string is not closed before the end of the document");
        return Fail("invalid escape: a backslash followed by " + Describe(e));
    }
    t_.arena += plain;
    i_ += 2;
    return true;
  }

  // A number, boolean, date or time.
  bool ReadScalar(std::uint32_t& out) {
    const std::size_t start = i_;
    while (!EndsScalar(Peek(0))) ++i_;
    // A date, then a space and a time, is one date-time.
    if (i_ - start == 10 && StartsDate(s_.substr(start, 10)) && Peek(0) == ' ' &&
        IsDigit(Peek(1)) && IsDigit(Peek(2)) && Peek(3) == ':') {
      ++i_;
      while (!EndsScalar(Peek(0))) ++i_;
    }
    const std::string_view token = s_.substr(start, i_ - start);
    auto [scalar, err] = ReadScalarToken(token);
    if (!err.ok()) return Fail(err.Text());
    out = NewEntry(scalar.kind, 0, line_);
    Entry& e = t_.entries[out];
    switch (scalar.kind) {
      case Kind::kBoolean:
      case Kind::kInteger:
        e.integer = scalar.integer;
        break;
      case Kind::kFloat:
        e.number = scalar.number;
        break;
      default:
        SetText(out, token, start, scalar.normal);
        break;
    }
    return true;
  }

  // Sets the text of a date or time: a view of the document where it
  // already is in normal form, else normal in the arena.
  void SetText(std::uint32_t entry, std::string_view token, std::size_t start,
               const std::string& normal) {
    Entry& e = t_.entries[entry];
    if (token == normal) {
      e.text = {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(token.size())};
      return;
    }
    e.text = {static_cast<std::uint32_t>(t_.arena.size()),
              static_cast<std::uint32_t>(normal.size())};
    e.flags |= Entry::kTextInArena;
    t_.arena += normal;
  }

  std::string_view s_;
  Tree& t_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  Blocks<std::uint32_t> next_;
  MemberIndex index_;
  std::vector<KeyPart> key_;
  std::string error_;
  std::uint32_t error_line_ = 0;
};

const Entry& EntryOf(ValueRef v) { return v.tree->entries[v.index]; }

}  // namespace

Err ReadTree(std::string_view text, Tree& tree) {
  if (text.size() > kMaxText) {
    return Err::Text("toml: line 1: documents of 4 GiB or more cannot be read");
  }
  return Reader(text, tree).Run();
}

MemberRef MemberAt(const Tree* tree, std::uint32_t position) {
  const std::uint32_t index = tree->children[position];
  return MemberRef{tree->Key(tree->entries[index]), ValueRef{tree, index}};
}

bool IsInline(ValueRef table) {
  const Entry& e = EntryOf(table);
  return e.kind == Kind::kTable && (e.flags & Entry::kInline) != 0;
}

}  // namespace internal

using internal::EntryOf;

Kind KindOf(ValueRef v) { return EntryOf(v).kind; }

std::uint32_t LineOf(ValueRef v) { return EntryOf(v).line; }

std::int64_t IntegerOf(ValueRef v) { return EntryOf(v).integer; }

std::string_view TextOf(ValueRef v) { return v.tree->Text(EntryOf(v)); }

std::size_t ElementCount(ValueRef v) { return EntryOf(v).children.size; }

ValueRef ElementAt(ValueRef v, std::size_t i) {
  return ValueRef{v.tree, v.tree->Child(EntryOf(v), static_cast<std::uint32_t>(i))};
}

Members MembersOf(ValueRef table) {
  const internal::Entry& e = EntryOf(table);
  if (e.kind != Kind::kTable) return Members{table.tree, 0, 0};
  return Members{table.tree, e.children.at, e.children.at + e.children.size};
}

}  // namespace corvix::codec::toml
