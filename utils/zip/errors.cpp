#include "utils/zip/errors.hpp"

#include <string>

namespace corvix::zip {

// Failures without a detail are made once and shared.
Err ErrFormat() {
  static const Err kErr = Err::Text("zip: not a valid zip file");
  return kErr;
}
Err ErrCommentLength() {
  static const Err kErr = Err::Text("zip: invalid comment length");
  return kErr;
}
Err ErrUnexpectedEof() {
  static const Err kErr = Err::Text("unexpected EOF");
  return kErr;
}
Err ErrAlgorithm() {
  static const Err kErr = Err::Text("zip: unsupported compression algorithm");
  return kErr;
}
Err ErrChecksum() {
  static const Err kErr = Err::Text("zip: checksum error");
  return kErr;
}
Err ErrCorrupt(std::uint64_t offset) {
  return Err::Text("flate: corrupt input before offset " + std::to_string(offset));
}

}  // namespace corvix::zip
