#include "utils/codec/text_form.hpp"

#include "utils/codec/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace corvix::codec {

void AppendFloat(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  // The shortest round-trip digits, in the form d.ddde±x.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  const int exp = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

  if (negative) out += '-';
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    const int mag = exp < 0 ? -exp : exp;
    if (mag < 10) out += '0';
    out += std::to_string(mag);
    return;
  }
  // Plain form: the decimal point stands after digit number exp + 1.
  const int point = exp + 1;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
}

namespace {

void AppendHexByte(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      AppendHexByte(out, c);
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(s, i, n);
      i += n;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          AppendHexByte(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

std::string_view ShownPart(std::string_view piece) {
  if (piece.size() <= kShownInputBytes) return piece;
  std::size_t end = 0;
  while (end < piece.size()) {
    const std::size_t n = std::max<std::size_t>(Utf8SequenceLength(piece, end), 1);
    if (end + n > kShownInputBytes) break;
    end += n;
  }
  return piece.substr(0, end);
}

namespace {

void AppendLength(std::string& out, std::size_t size) {
  out += "\xE2\x80\xA6 (";
  out += std::to_string(size);
  out += " bytes)";
}

}  // namespace

std::string QuoteInput(std::string_view piece) {
  std::string out;
  AppendQuoted(out, ShownPart(piece));
  if (piece.size() > kShownInputBytes) AppendLength(out, piece.size());
  return out;
}

std::string ShowInput(std::string_view piece) {
  std::string out(ShownPart(piece));
  if (piece.size() > kShownInputBytes) AppendLength(out, piece.size());
  return out;
}

void AppendValue(std::string& out, const json::Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, json::Array>) {
          out += '[';
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (i > 0) out += ' ';
            AppendValue(out, x[i]);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, json::Object>) {
          out += "map[";
          bool first = true;
          for (const auto& [key, value] : x) {
            if (!first) out += ' ';
            first = false;
            out += key;
            out += ':';
            AppendValue(out, value);
          }
          out += ']';
        } else {
          AppendValue(out, x, false);
        }
      },
      v.v);
}

std::string FormatErased(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    ++i;
    if (format[i] == '%') {
      out += '%';
      continue;
    }
    bool plus = false;
    if (format[i] == '+' && i + 1 < format.size()) {
      plus = true;
      ++i;
    }
    const char verb = format[i];
    if (next == args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = args[next++];
    switch (verb) {
      case 'v':
      case 's':
      case 'd':
        arg.append(out, arg.value, plus);
        break;
      case 'q': {
        std::string text;
        arg.append(text, arg.value, plus);
        AppendQuoted(out, text);
        break;
      }
      default:
        out += "%!";
        out += verb;
        out += '(';
        arg.append(out, arg.value, plus);
        out += ')';
    }
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      args[k].append(out, args[k].value, false);
    }
    out += ')';
  }
  return out;
}

std::string JoinErased(std::span<const FormatArg> args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0 && !args[i - 1].is_text && !args[i].is_text) out += ' ';
    args[i].append(out, args[i].value, false);
  }
  return out;
}

}  // namespace corvix::codec
