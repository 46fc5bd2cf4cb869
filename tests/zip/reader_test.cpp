// The central-directory reader and the entry stream, below extraction.
#include "utils/zip/reader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/zip/zip_fixtures.hpp"
#include "utils/zip/entry_stream.hpp"
#include "utils/zip/extents.hpp"

namespace corvix::zip {
namespace {

using Buffer = std::vector<std::uint8_t>;
using ziptest::Bytes;
using ziptest::Fixture;

TEST(EntryTest, HostSystemDecidesDirectoryAndPermissions) {
  const struct {
    std::uint8_t host;
    std::uint32_t attrs;
    const char* name;
    bool dir;
    std::uint32_t perm;
  } kCases[] = {
      {kHostMsdos, 0x20, "f", false, 0666},
      {kHostMsdos, 0x21, "f", false, 0444},
      {kHostMsdos, 0x10, "d", true, 0777},
      {kHostMsdos, 0x11, "d", true, 0555},
      {kHostWindowsFs, 0x10, "d", true, 0777},
      {kHostVfat, 0x01, "f", false, 0444},
      {kHostMsdos, 0x00, "d/", true, 0777},  // the name decides too
      {kHostUnix, 0100644u << 16, "f", false, 0644},
      {kHostUnix, 0104755u << 16, "f", false, 0755},  // set-user-id is not a permission bit
      {kHostUnix, 040700u << 16, "d", true, 0700},
      {kHostUnix, 0120777u << 16, "l", false, 0777},
      {kHostUnix, 0x10, "f", false, 0},  // MS-DOS bits mean nothing from Unix
      {kHostMacos, 040755u << 16, "d", true, 0755},
      {kHostNtfs, 0x10, "f", false, 0},
      {kHostNtfs, 0x10, "d/", true, 0},
      {kHostNtfs, 0100644u << 16, "f", false, 0},
      {7, 0x10, "f", false, 0},
      {kHostUnix, 0, "d\\", true, 0},  // some writers end directory names with "\"
  };
  for (const auto& c : kCases) {
    Entry e;
    e.creator = static_cast<std::uint16_t>((c.host << 8) | 20);
    e.external_attrs = c.attrs;
    e.name = c.name;
    EXPECT_EQ(e.IsDir(), c.dir) << int(c.host) << " " << std::hex << c.attrs << " " << c.name;
    EXPECT_EQ(e.Perm(), c.perm) << int(c.host) << " " << std::hex << c.attrs << " " << c.name;
  }
}

TEST(ReaderTest, RefusesWhatIsNoArchive) {
  const std::string end_record("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
  const struct {
    std::string data;
    const char* error;
  } kCases[] = {
      {"", "zip: not a valid zip file"},
      {"PK\x05\x06", "zip: not a valid zip file"},
      {"plain text, longer than an end record but holding none", "zip: not a valid zip file"},
      {end_record, ""},
      {"junk before" + end_record + "and after", ""},
      {end_record.substr(0, 20) + std::string("\x01\0", 2), "zip: invalid comment length"},
  };
  for (const auto& c : kCases) {
    const Buffer data(c.data.begin(), c.data.end());
    auto [reader, err] = Reader::Open(data);
    EXPECT_EQ(err.Text(), c.error) << c.data;
    EXPECT_EQ(reader.size(), 0u);
  }
}

TEST(ReaderTest, TheLastEndRecordCounts) {
  // Junk after the archive that holds an end-record signature hides the real
  // one: the search from the back takes the first it meets.
  Buffer data = Bytes(Fixture("tool-infozip.zip"));
  ASSERT_TRUE(Reader::Open(data).ok());
  const std::string junk = "PK\x05\x06 and the comment length runs off";
  data.insert(data.end(), junk.begin(), junk.end());
  EXPECT_EQ(Reader::Open(data).err.Text(), "zip: invalid comment length");
}

TEST(ReaderTest, ArchiveEndingInsideACentralRecord) {
  // The second central record's name length points past the data: the
  // directory ends inside a record, and the count does not match.
  Buffer data = Bytes(Fixture("ok-dd-sig.zip"));
  std::size_t second = 0;
  for (std::size_t i = 0, seen = 0; i + 4 <= data.size(); ++i) {
    if (std::memcmp(&data[i], "PK\x01\x02", 4) == 0 && ++seen == 2) second = i;
  }
  ASSERT_NE(second, 0u);
  data[second + 28] = 0xff;
  data[second + 29] = 0xff;
  EXPECT_EQ(Reader::Open(data).err.Text(), "unexpected EOF");
}

TEST(ReaderTest, EntriesInDirectoryOrder) {
  const Buffer archive = Bytes(Fixture("ok-zip64.zip"));
  auto [reader, err] = Reader::Open(archive);
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(reader.size(), 1u);
  Reader::Cursor cursor = reader.Entries();
  Entry e;
  ASSERT_TRUE(cursor.Next(e));
  // Every 32-bit field was saturated; the ZIP64 extra field holds the values.
  EXPECT_EQ(e.name, "a.txt");
  EXPECT_EQ(e.uncompressed_size, 1760u);
  EXPECT_EQ(e.compressed_size, 1760u);
  EXPECT_EQ(e.header_offset, 0u);
  EXPECT_FALSE(cursor.Next(e));

  const Buffer many = Bytes(Fixture("ok-many.zip"));
  auto [all, all_err] = Reader::Open(many);
  ASSERT_TRUE(all_err.ok());
  ASSERT_EQ(all.size(), 300u);
  cursor = all.Entries();
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(cursor.Next(e));
    char want[32];
    std::snprintf(want, sizeof want, "many/%04d.txt", i);
    ASSERT_EQ(e.name, want);
  }
  EXPECT_FALSE(cursor.Next(e));
}

TEST(ReaderTest, DataBeforeTheArchive) {
  const Buffer archive = Bytes(Fixture("ok-prefix.zip"));
  auto [reader, err] = Reader::Open(archive);
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(reader.base(), 51u);  // three lines of "#!/bin/sh\nexit 0\n"
  EXPECT_EQ(reader.size(), 2u);
}

// Reads an entry to its end, collecting its chunks.
Result<std::string> ReadAll(EntryStream& stream, std::size_t* chunks = nullptr) {
  std::string out;
  for (;;) {
    auto [chunk, err] = stream.Read();
    if (!err.ok()) return {out, err};
    if (chunk.empty()) return {out, {}};
    EXPECT_LE(chunk.size(), EntryStream::kChunk);
    if (chunks != nullptr) ++*chunks;
    out.append(chunk.begin(), chunk.end());
  }
}

TEST(EntryStreamTest, StreamsInBoundedChunksAndReusesItself) {
  const Buffer archive = Bytes(Fixture("tool-python-stored.zip"));
  auto [reader, err] = Reader::Open(archive);
  ASSERT_TRUE(err.ok());
  EntryStream stream;
  Reader::Cursor cursor = reader.Entries();
  Entry e;
  int files = 0;
  while (cursor.Next(e)) {
    if (e.IsDir()) continue;
    ASSERT_TRUE(stream.Open(reader, e).ok()) << e.name;
    std::size_t chunks = 0;
    auto [data, read_err] = ReadAll(stream, &chunks);
    ASSERT_TRUE(read_err.ok()) << e.name << ": " << read_err.Text();
    EXPECT_EQ(data, testing::ReadText(platform::Join({Fixture("src"), std::string(e.name)})))
        << e.name;
    EXPECT_EQ(chunks, (e.uncompressed_size + EntryStream::kChunk - 1) / EntryStream::kChunk)
        << e.name;
    // After the end, the end again.
    auto again = stream.Read();
    EXPECT_TRUE(again.ok() && again.value.empty());
    stream.Close();
    ++files;
  }
  EXPECT_EQ(files, 8);
}

TEST(EntryStreamTest, AFailureRepeats) {
  const Buffer archive = Bytes(Fixture("fault-crc-stored.zip"));
  auto [reader, err] = Reader::Open(archive);
  ASSERT_TRUE(err.ok());
  Reader::Cursor cursor = reader.Entries();
  Entry e;
  ASSERT_TRUE(cursor.Next(e) && cursor.Next(e));
  EntryStream stream;
  ASSERT_TRUE(stream.Open(reader, e).ok());
  auto [data, read_err] = ReadAll(stream);
  EXPECT_EQ(data.size(), e.uncompressed_size) << "all bytes come before the check";
  EXPECT_EQ(read_err.Text(), "zip: checksum error");
  EXPECT_EQ(stream.Read().err.Text(), "zip: checksum error");
}

// An archive file the test may change, opened as a reader's source.
class FileArchive {
 public:
  explicit FileArchive(const std::string& fixture) : path_(tmp_.Sub("archive.zip")) {
    const Buffer bytes = Bytes(Fixture(fixture));
    EXPECT_TRUE(testing::WriteFile(path_, std::string(bytes.begin(), bytes.end())));
    auto [file, err] = platform::Open(path_, platform::OpenFlags::kRead);
    EXPECT_TRUE(err.ok()) << err.Text();
    file_ = std::move(file);
    auto [src, src_err] = Source::FromFile(file_);
    EXPECT_TRUE(src_err.ok()) << src_err.Text();
    source_ = src;
  }
  const Source& source() const { return source_; }
  // Cuts the file to size bytes; false where the system does not let it.
  bool Truncate(std::uint64_t size) {
    std::error_code ec;
    std::filesystem::resize_file(path_, size, ec);
    return !ec;
  }

 private:
  testing::TempDir tmp_;
  std::string path_;
  platform::File file_;
  Source source_;
};

TEST(ReaderTest, FileReadByPositionGivesWhatTheBytesGive) {
  // The same walk over the directory from a file and from bytes.
  for (const char* name : {"ok-many.zip", "ok-zip64.zip", "ok-prefix.zip", "tool-infozip.zip"}) {
    SCOPED_TRACE(name);
    FileArchive file(name);
    const Buffer bytes = Bytes(Fixture(name));
    auto [from_file, err] = Reader::Open(file.source());
    auto [from_bytes, bytes_err] = Reader::Open(bytes);
    ASSERT_TRUE(err.ok() && bytes_err.ok()) << err.Text() << bytes_err.Text();
    EXPECT_EQ(from_file.size(), from_bytes.size());
    EXPECT_EQ(from_file.base(), from_bytes.base());
    Reader::Cursor a = from_file.Entries();
    Reader::Cursor b = from_bytes.Entries();
    Entry ea, eb;
    EntryStream sa, sb;
    while (b.Next(eb)) {
      ASSERT_TRUE(a.Next(ea));
      EXPECT_EQ(ea.name, eb.name);
      EXPECT_EQ(ea.header_offset, eb.header_offset);
      if (eb.IsDir()) continue;
      ASSERT_TRUE(sa.Open(from_file, ea).ok() && sb.Open(from_bytes, eb).ok());
      auto [da, ra] = ReadAll(sa);
      auto [db, rb] = ReadAll(sb);
      EXPECT_TRUE(ra.ok() && rb.ok()) << ra.Text() << rb.Text();
      EXPECT_EQ(da, db);
    }
    EXPECT_FALSE(a.Next(ea));
    EXPECT_TRUE(a.err().ok() && b.err().ok());
  }
}

TEST(ReaderTest, DirectoryCutShortAfterOpening) {
  FileArchive file("ok-many.zip");
  auto [reader, err] = Reader::Open(file.source());
  ASSERT_TRUE(err.ok()) << err.Text();
  if (!file.Truncate(100)) GTEST_SKIP() << "the open file cannot be cut short here";
  Reader::Cursor cursor = reader.Entries();
  Entry e;
  EXPECT_FALSE(cursor.Next(e));
  EXPECT_EQ(cursor.err().Text(), "unexpected EOF");
  EXPECT_FALSE(cursor.Next(e)) << "the failure stays";
}

TEST(EntryStreamTest, DataCutShortWhileItIsRead) {
  for (const char* name : {"gate-stored.zip", "gate-deflate.zip"}) {
    SCOPED_TRACE(name);
    FileArchive file(name);
    auto [reader, err] = Reader::Open(file.source());
    ASSERT_TRUE(err.ok()) << err.Text();
    Reader::Cursor cursor = reader.Entries();
    Entry e;
    ASSERT_TRUE(cursor.Next(e) && cursor.Next(e));
    ASSERT_EQ(e.name, "big.bin");
    EntryStream stream;
    ASSERT_TRUE(stream.Open(reader, e).ok());
    auto first = stream.Read();
    ASSERT_TRUE(first.ok() && !first.value.empty()) << first.err.Text();
    if (!file.Truncate(e.header_offset + EntryStream::kWindow + 1000)) {
      GTEST_SKIP() << "cannot cut the file short";
    }
    auto [rest, read_err] = ReadAll(stream);
    EXPECT_EQ(read_err.Text(), "unexpected EOF");
    EXPECT_LT(first.value.size() + rest.size(), e.uncompressed_size);
  }
}

TEST(ExtentsTest, OverlapsAndNarrowGaps) {
  using Added = Extents::Added;
  const struct {
    std::vector<Extent> before;
    Extent extent;
    Added want;
  } kCases[] = {
      {{}, {0, 30, 100}, Added::kAdded},
      {{{0, 30, 100}}, {100, 130, 200}, Added::kAdded},     // touching
      {{{0, 30, 100}}, {99, 129, 200}, Added::kOverlaps},   // one byte shared
      {{{0, 30, 100}}, {0, 30, 100}, Added::kOverlaps},     // the same data
      {{{0, 30, 1000}}, {40, 70, 80}, Added::kOverlaps},    // inside
      {{{100, 130, 200}}, {0, 30, 101}, Added::kOverlaps},  // before, reaching in
      {{{100, 130, 200}}, {0, 30, 100}, Added::kAdded},     // before, touching
      // A descriptor between: kept as one, and still exact.
      {{{0, 30, 100}, {124, 154, 200}}, {200, 230, 300}, Added::kAdded},
      {{{0, 30, 100}, {124, 154, 200}}, {110, 140, 150}, Added::kOverlaps},
      // Gaps that an entry fits in.
      {{{0, 30, 100}, {130, 160, 200}}, {100, 130, 130}, Added::kAdded},
      {{{0, 30, 100}, {200, 230, 300}}, {120, 150, 180}, Added::kAdded},
      {{{0, 30, 100}, {200, 230, 300}}, {120, 150, 201}, Added::kOverlaps},
      // Added out of order, joined on both sides.
      {{{200, 230, 300}, {0, 30, 100}, {110, 140, 190}}, {150, 180, 199}, Added::kOverlaps},
      {{{200, 230, 300}, {0, 30, 100}}, {110, 140, 190}, Added::kAdded},
  };
  for (const auto& c : kCases) {
    Extents extents;
    for (const Extent& e : c.before) ASSERT_EQ(extents.Add(e), Added::kAdded) << e.begin;
    EXPECT_EQ(extents.Add(c.extent), c.want) << c.extent.begin << "-" << c.extent.end;
  }
}

TEST(ExtentsTest, KeepsABoundedNumberApart) {
  Extents extents;
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < Extents::kMaxKept; ++i, at += 100) {
    ASSERT_EQ(extents.Add({at, at + 30, at + 50}), Extents::Added::kAdded) << i;
  }
  EXPECT_EQ(extents.Add({at, at + 30, at + 50}), Extents::Added::kTooMany);
  // Entries next to those kept still fit.
  EXPECT_EQ(extents.Add({50, 80, 100}), Extents::Added::kAdded);
  EXPECT_EQ(extents.Add({60, 90, 95}), Extents::Added::kOverlaps);
}

}  // namespace
}  // namespace corvix::zip
