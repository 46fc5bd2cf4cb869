// VexaErr: makes the tool's coded error values.
#pragma once

#include <string>

#include "infra/verror/err.hpp"
#include "infra/verror/errorcode.hpp"
#include "utils/codec/text_form.hpp"

namespace corvix::verror {

// A new vexaError with the given code whose description joins the messages'
// default text forms, one space between two neighbours when neither is a
// text ("GetAllFiles:" + dir + " err ..." joins with nothing between; the
// numbers 1 and 2 give "1 2"). Never fails.
template <class... M>
Err VexaErr(ErrCodeType code, const M&... messages) {
  return Err::Coded(vexaError(code, codec::Sprint(messages...)));
}

}  // namespace corvix::verror
