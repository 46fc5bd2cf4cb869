// VexaErr: makes the tool's coded error values.
//
// The messages are joined here, without the codecs: a message is a text, an
// integer, a truth value, or a value that gives itself a text form with an
// AppendTextForm overload beside its type (an Err, an ErrCodeType). Each takes
// the same default text form the log prints.
#pragma once

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "infra/verror/err.hpp"
#include "infra/verror/errorcode.hpp"
#include "utils/base/err.hpp"

namespace corvix::verror {

namespace internal {

template <class M>
constexpr bool kIsText =
    std::is_convertible_v<const M&, std::string_view> && !std::is_same_v<M, std::nullptr_t>;

template <class M>
void AppendMessage(std::string& out, const M& message) {
  if constexpr (kIsText<M>) {
    out += std::string_view(message);
  } else if constexpr (requires { AppendTextForm(out, message); }) {
    AppendTextForm(out, message);
  } else if constexpr (std::is_same_v<M, bool>) {
    out += message ? "true" : "false";
  } else if constexpr (std::integral<M> && !std::is_same_v<M, char> &&
                       !std::is_same_v<M, char8_t>) {
    out += std::to_string(message);
  } else {
    static_assert(!sizeof(M),
                  "a message is a text, an integer, a truth value or a value with an "
                  "AppendTextForm overload");
  }
}

}  // namespace internal

// A new vexaError with the given code whose description joins the messages'
// default text forms, one space between two neighbours when neither is a
// text ("GetAllFiles:" + dir + " err ..." joins with nothing between; the
// numbers 1 and 2 give "1 2"). Never fails.
template <class... M>
Err VexaErr(ErrCodeType code, const M&... messages) {
  std::string desc;
  // The first message has no neighbour before it: count it as after a text.
  [[maybe_unused]] bool previous_is_text = true;
  (
      [&] {
        if (!previous_is_text && !internal::kIsText<M>) desc += ' ';
        internal::AppendMessage(desc, messages);
        previous_is_text = internal::kIsText<M>;
      }(),
      ...);
  return Err::Coded(vexaError(code, std::move(desc)));
}

}  // namespace corvix::verror
