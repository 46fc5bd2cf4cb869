// The ZIP archive reader: finds the end record, reads and checks the central
// directory, and hands out its entries in order.
//
// The reader reads the archive from a Source (bytes a caller holds, viewed
// in place, or a file read by position) and never holds the central
// directory whole: opening walks it once through a fixed window to check it,
// and a cursor walks it again, one record at a time. An entry's name points
// into the cursor's window (or the caller's bytes) until the cursor moves on.
//
// What it accepts: an end record found by searching backwards, so any
// archive comment the format allows; the ZIP64 end record through its
// locator, and ZIP64 extra fields; data before the archive (self-extracting
// archives), detected when the central directory is not where the end record
// says but where the end record's position implies.
//
// Failures carry the texts of errors.hpp; they reach the log unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "utils/base/err.hpp"
#include "utils/zip/errors.hpp"
#include "utils/zip/format.hpp"
#include "utils/zip/source.hpp"

namespace corvix::zip {

// Host systems (the high byte of "version made by") whose attributes the
// reader understands.
inline constexpr std::uint8_t kHostMsdos = 0;
inline constexpr std::uint8_t kHostUnix = 3;
inline constexpr std::uint8_t kHostVfat = 14;
inline constexpr std::uint8_t kHostNtfs = 10;
inline constexpr std::uint8_t kHostWindowsFs = 11;  // the Windows file manager writes it
inline constexpr std::uint8_t kHostMacos = 19;

// One central directory record.
struct Entry {
  std::string_view name;      // as stored; valid until the cursor moves on
  std::uint16_t creator = 0;  // version made by: host system in the high byte
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t header_offset = 0;  // of the local header, from the archive's start
  std::uint32_t external_attrs = 0;

  std::uint8_t host() const { return static_cast<std::uint8_t>(creator >> 8); }
  // A name ending in "/" (or "\", which some writers use), or the host
  // system's directory attribute.
  bool IsDir() const;
  // Permission bits (0777 at most) from the host system's attributes; 0
  // where the host's attributes are not understood.
  std::uint32_t Perm() const;
};

class Reader {
 public:
  // Room for the longest central record: its fixed part and three fields of
  // up to 65,535 bytes.
  static constexpr std::size_t kWindow = 256 * 1024;

  Reader() = default;

  // Reads the end record and walks every central directory record of the
  // archive in src, which must outlive the reader. Fails with one of the
  // texts above or the source's read failure; nothing is kept then.
  static Result<Reader> Open(const Source& src);
  // The same over bytes the caller holds.
  static Result<Reader> Open(std::span<const std::uint8_t> data) { return Open(Source(data)); }

  // The number of entries the central directory holds.
  std::uint64_t size() const { return count_; }

  // Walks the entries in central-directory order, reading the directory
  // again through a window of its own.
  class Cursor {
   public:
    // Fills entry with the next record; false after the last, and false
    // with err() set when the directory can no longer be read as it was
    // when the reader opened it (the file changed or a read failed).
    bool Next(Entry& entry);
    const Err& err() const { return err_; }

   private:
    friend class Reader;
    explicit Cursor(const Reader& reader);
    const Reader* reader_ = nullptr;
    std::unique_ptr<Window> window_;
    std::uint64_t pos_ = 0;
    std::uint64_t left_ = 0;
    Err err_;
  };
  Cursor Entries() const;

  // Where the archive's data lives, and where its first byte sits there
  // (not 0 when data precedes the archive).
  const Source& source() const { return source_; }
  std::uint64_t base() const { return base_; }

 private:
  Source source_;
  std::uint64_t base_ = 0;
  std::uint64_t directory_ = 0;  // position of the first central record
  std::uint64_t count_ = 0;
};

}  // namespace corvix::zip
