// Err and Result: the value every operation of the tool returns for success
// or failure.
//
// An operation that can fail returns an Err (or a Result<T> when it also
// yields a value); success is a null pointer and costs nothing. A failure
// carries a text and, where a caller has to tell causes apart, a kind. The
// file system, the archive reader and the decoders report failures that carry
// only that. The floors above them may attach a coded error, an
// implementation of verror::Error; down here that interface is only declared,
// so this file knows nothing of error codes.
//
// Running out of memory is the one failure that travels as an exception.
// The standard library throws std::bad_alloc for it, and the zlib inflater
// (utils/zip/inflate_zlib.cpp) throws the same when zlib cannot get memory,
// so every way of running out takes one road. Nothing else of the tool
// throws, apart from std::system_error for a thread that cannot be started,
// which ForEachInOrder (utils/platform/parallel.hpp) catches and does
// without. std::bad_alloc becomes an error value at the first place that can
// say what ran out:
//  - where memory grows with the input: the JSON and TOML readers, ReadFile,
//    WriteConfig (for either writer) and the legacy document's decoding catch
//    it at that call and return a failure whose text says that memory ran
//    out ("toml: out of memory", "out of memory reading <path>", ...);
//  - a job of ForEachInOrder that throws hands the exception to the calling
//    thread, which throws it again in that job's turn;
//  - anything else that runs out ends the package's run in GetDeviceDataV2
//    (domain/model/back_up_file/back_file.cpp), which catches it around the
//    whole pipeline, logs "out of memory processing package <path>" and
//    returns InternalErr.
// Code in between may let std::bad_alloc pass, so it holds what it owns in
// objects that free it as the exception unwinds. A destructor that must free
// without memory (json::Value's) catches it itself.
#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <utility>

namespace corvix::verror {
class Error;  // defined with its one record in infra/verror/err.hpp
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
    e.rep_ = std::make_shared<const Rep>(Rep{std::move(text), kind, nullptr});
    return e;
  }
  // A failure with a code: error is an implementation of verror::Error.
  // Such an error never changes after it is made, so its text is taken once,
  // here, where its type is complete.
  template <class E>
  requires std::derived_from<E, verror::Error>
  static Err Coded(E error) {
    Err e;
    std::string text = error.Error_();
    e.rep_ = std::make_shared<const Rep>(
        Rep{std::move(text), ErrKind::kOther, std::make_shared<const E>(std::move(error))});
    return e;
  }

  bool ok() const noexcept { return rep_ == nullptr; }

  // The failure's text; for a coded failure its Error_ text. Empty on success.
  std::string Text() const { return rep_ == nullptr ? std::string() : rep_->text; }
  // The coded failure behind this value, or null for success and for a
  // failure that carries only a text.
  const verror::Error* AsError() const noexcept {
    return rep_ == nullptr ? nullptr : rep_->coded.get();
  }
  ErrKind kind() const noexcept { return rep_ == nullptr ? ErrKind::kOther : rep_->kind; }
  bool IsNotExist() const noexcept { return kind() == ErrKind::kNotExist; }

 private:
  struct Rep {
    std::string text;
    ErrKind kind;
    std::shared_ptr<const verror::Error> coded;
  };
  std::shared_ptr<const Rep> rep_;
};

// The default text form of an error value: its text, "<nil>" for success.
// The text form of values (utils/codec/text_form.hpp) and VexaErr find it by
// argument-dependent lookup, as they find AppendTextForm of any other type that
// gives itself a text form.
inline void AppendTextForm(std::string& out, const Err& err) {
  if (err.ok()) {
    out += "<nil>";
  } else {
    out += err.Text();
  }
}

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
