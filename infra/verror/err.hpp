// Error values: the Error interface with its one record vexaError, and Err,
// the small value every operation of the tool returns for success or failure.
//
// Nothing in the tool throws. An operation that can fail returns an Err (or a
// Result<T> when it also yields a value); success is a null pointer and costs
// nothing. A failure is either a vexaError, which carries an ErrCodeType, or a
// failure that carries only a text: what the file system, the archive reader
// and the decoders report.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "infra/verror/errorcode.hpp"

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

namespace corvix {

// What a failure that carries only a text says about its cause, where a
// caller has to tell causes apart.
enum class ErrKind : unsigned char {
  kOther,
  kNotExist,  // the path, or a directory on its way, is missing
  kExist,     // something already stands at the path
};

// Success, or a shared, immutable failure. Cheap to copy and to pass on.
class [[nodiscard]] Err {
 public:
  Err() noexcept = default;

  // A failure that carries only a text.
  static Err Text(std::string text, ErrKind kind = ErrKind::kOther) {
    Err e;
    e.rep_ = std::make_shared<const Rep>(Rep{std::move(text), kind, std::nullopt});
    return e;
  }
  // A failure with a code.
  static Err Coded(verror::vexaError error) {
    Err e;
    e.rep_ = std::make_shared<const Rep>(Rep{{}, ErrKind::kOther, std::move(error)});
    return e;
  }

  bool ok() const noexcept { return rep_ == nullptr; }

  // The failure's text; for a coded failure its Error_ text. Empty on success.
  std::string Text() const {
    if (rep_ == nullptr) return {};
    return rep_->coded ? rep_->coded->Error_() : rep_->text;
  }
  // The coded failure behind this value, or null for success and for a
  // failure that carries only a text.
  const verror::Error* AsError() const noexcept {
    return rep_ != nullptr && rep_->coded ? &*rep_->coded : nullptr;
  }
  ErrKind kind() const noexcept { return rep_ == nullptr ? ErrKind::kOther : rep_->kind; }
  bool IsNotExist() const noexcept { return kind() == ErrKind::kNotExist; }

 private:
  struct Rep {
    std::string text;
    ErrKind kind;
    std::optional<verror::vexaError> coded;
  };
  std::shared_ptr<const Rep> rep_;
};

// A value and the failure that came with it, in the manner of a function that
// returns both. On failure the value is whatever the operation says it
// yields then (often empty, sometimes a part read before the failure).
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Err err;

  bool ok() const noexcept { return err.ok(); }
};

}  // namespace corvix
