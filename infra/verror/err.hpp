// The tool's coded error values: the Error interface and vexaError, its one
// record. Err, Result and ErrKind, which carry them, come from the ground
// (utils/base/err.hpp); including this file gives both.
//
// Operations that report a failure of their own return a vexaError inside an
// Err (see VexaErr in infra/verror/error.hpp); failures of the file system,
// the archive reader and the decoders carry only a text.
#pragma once

#include <string>
#include <utility>

#include "infra/verror/errorcode.hpp"
#include "utils/base/err.hpp"

namespace corvix::verror {

// The tool's error interface.
class Error {
 public:
  virtual ~Error() = default;
  virtual std::string Description() const = 0;
  // The error's text. C++ allows no member named like its class, so the
  // interface's Error operation carries a trailing underscore.
  virtual std::string Error_() const = 0;
  virtual ErrCodeType GetCode() const = 0;
  virtual std::string Message() const = 0;
  virtual std::string String() const = 0;
};

// The one record that implements Error: a code and a description.
class vexaError final : public Error {
 public:
  vexaError(ErrCodeType code, std::string desc) : Code(code), Desc(std::move(desc)) {}

  // Returns the same text as Message.
  std::string Description() const override { return Message(); }
  // Desc when it is not empty, otherwise the code's name.
  std::string Error_() const override { return Desc.empty() ? verror::String(Code) : Desc; }
  ErrCodeType GetCode() const override { return Code; }
  std::string Message() const override { return Error_(); }
  std::string String() const override { return Error_(); }

  ErrCodeType Code;  // JSON member "code"
  std::string Desc;  // JSON member "message"
};

}  // namespace corvix::verror
