#include "domain/model/back_up_file/back_file.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <new>

#include "domain/model/data_center/fix_config.hpp"
#include "domain/model/device/project_doc.hpp"
#include "infra/envs/envs.hpp"
#include "infra/verror/error.hpp"
#include "utils/codec/base64.hpp"
#include "utils/codec/json.hpp"
#include "utils/file.hpp"
#include "utils/log/logger.hpp"
#include "utils/platform/fs.hpp"
#include "utils/upzip.hpp"
#include "utils/utils.hpp"

namespace corvix::back_up_file {

using verror::ErrCodeType;
using verror::VexaErr;

namespace {

constexpr std::string_view kReportFile = "backup.json";

// Whether path lies at or below dir. Both are made absolute and cleaned,
// with the links of their existing directories resolved; on Windows letter
// case does not count.
bool LiesWithin(std::string_view path, std::string_view dir) {
  auto p = platform::Canonical(path);
  auto d = platform::Canonical(dir);
  if (!p.ok() || !d.ok()) return false;
  std::string a = p.value;
  std::string b = d.value;
  if (platform::kPathStyle == platform::PathStyle::kWindows) {
    const auto lower = [](std::string& s) {
      std::transform(s.begin(), s.end(), s.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    };
    lower(a);
    lower(b);
  }
  if (a == b) return true;
  if (!b.empty() && platform::IsSeparator(b.back())) b.pop_back();
  return a.size() > b.size() && a.compare(0, b.size(), b) == 0 &&
         platform::IsSeparator(a[b.size()]);
}

// A legacy project document decoded into one buffer: the document's bytes,
// then read as JSON in place, so the archive inside it is a span of that same
// buffer and the file's text is never held whole.
struct LegacyDocument {
  std::vector<std::uint8_t> buffer;
  device::ProjectDocData doc;
};

// The members of the project document that the pipeline uses; the others are
// checked as they are read and not kept.
constexpr std::string_view kLegacyDocumentKept[] = {"SenderConfig"};

// Reads the Base64 text of the file through a fixed buffer, decoding as it
// goes, and stops at the first decoding failure: a file that is no document
// is refused at its first bad byte, however long it is. Once the first chunk
// has decoded, the file is taken for a document and room for all of its
// bytes is made at once. Running out of memory is refused like any other
// failure of the reading.
Err ReadLegacyDocument(std::string_view filePath, LegacyDocument& out) {
  auto [file, err] = platform::Open(filePath, platform::OpenFlags::kRead);
  if (!err.ok()) {
    log::Error.Print(err.Text());
    return VexaErr(ErrCodeType::InvalidParam, err.Text());
  }
  codec::base64::StreamDecoder decoder;
  Err decode_err;
  std::uint64_t file_size = 0;
  try {
    std::vector<std::uint8_t> chunk(1 << 20);
    bool sized = false;
    for (;;) {
      auto [n, read_err] = file.Read(chunk);
      if (!read_err.ok()) {
        log::Error.Print(read_err.Text());
        return VexaErr(ErrCodeType::InvalidParam, read_err.Text());
      }
      if (n == 0) {
        decode_err = decoder.Finish(out.buffer);
        break;
      }
      decode_err = decoder.Update(std::span(chunk).first(n), out.buffer);
      if (!decode_err.ok()) break;
      if (!sized) {
        sized = true;
        if (auto st = file.Stat(); st.ok() && st.value.size > n) {
          file_size = st.value.size;
          out.buffer.reserve(file_size / 4 * 3 + 3);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    const std::string text =
        file_size != 0 && out.buffer.capacity() < file_size / 4 * 3
            ? codec::Sprintf("legacy document %s (%d bytes) is too large for memory", filePath,
                             file_size)
            : codec::Sprintf("out of memory reading legacy document %s", filePath);
    log::Error.Print(text);
    return VexaErr(ErrCodeType::InvalidParam, text);
  }
  if (!decode_err.ok()) {
    log::Error.Print("projectDoc is V1, setDeviceDataV2 error:", decode_err);
    return VexaErr(ErrCodeType::InvalidParam, decode_err.Text());
  }
  const std::span<char> text(reinterpret_cast<char*>(out.buffer.data()), out.buffer.size());
  if (Err json_err = codec::json::UnmarshalInPlace(text, out.doc, kLegacyDocumentKept);
      !json_err.ok()) {
    log::Error.Print("projectDoc is V1, parse projectDocFile error:", json_err);
    return VexaErr(ErrCodeType::InvalidParam, json_err.Text());
  }
  return {};
}

}  // namespace

Err GetDeviceDataV2(std::string_view filePath, bool* reported) {
  if (reported != nullptr) *reported = false;
  log::Info.Printf("SetDeviceBackupData start");
  const std::string tmpPath = platform::Join({envs::GArgs.UserdataPath, "tmp"});
  log::Info.Printf("setDeviceData tmpPath:%s", tmpPath);

  // Clearing tmpPath would destroy a package kept inside it.
  if (LiesWithin(filePath, tmpPath)) {
    const std::string text = codec::Sprintf(
        "backup package %s lies inside the working directory %s, which every run clears; "
        "move it elsewhere",
        filePath, tmpPath);
    log::Error.Print(text);
    return VexaErr(ErrCodeType::InvalidParam, text);
  }
  if (Err err = utils::RemoveAll(tmpPath); !err.ok()) {
    log::Error.Print("remove tmpPath err", err);
    return VexaErr(ErrCodeType::InternalErr, err.Text());
  }
  log::Info.Printf("setDeviceDataV2 filePath=%+v", filePath);

  if (Err unzip_err = utils::Unzip(filePath, tmpPath); !unzip_err.ok()) {
    log::Info.Print("projectDoc v1,err:", unzip_err);
    LegacyDocument legacy;
    if (Err err = ReadLegacyDocument(filePath, legacy); !err.ok()) return err;
    if (Err z = utils::UnzipFromBytes(legacy.doc.SenderConfig.bytes(), tmpPath); !z.ok()) {
      const Err e = VexaErr(ErrCodeType::InvalidParam, "UnzipFromBytes:" + z.Text());
      log::Error.Print(e.Text());
      return e;
    }
  }

  if (Err c = convertProjectFiles(platform::Join({tmpPath, "userdata"})); !c.ok()) {
    log::Error.Printf("setDeviceData convertProjectFiles err:%v", c);
    return VexaErr(ErrCodeType::InternalErr, c.Text());
  }
  auto [files, list_err] = utils::GetAllFiles(tmpPath, true);
  if (!list_err.ok()) {
    const Err e =
        VexaErr(ErrCodeType::InternalErr, "GetAllFiles:" + tmpPath, " err " + list_err.Text());
    log::Error.Print(e.Text());
    return e;
  }
  const bool printed = ShowParameter(files);
  if (reported != nullptr) *reported = printed;
  return {};
}

Err convertProjectFiles(std::string_view userdataPath) {
  auto [entries, err] = platform::ReadDir(userdataPath);
  if (!err.ok()) {
    log::Error.Printf("convertProjectFiles ReadDir err:%v", err);
    return VexaErr(ErrCodeType::InternalErr, err.Text());
  }
  for (const auto& entry : entries) {
    const std::string path = platform::Join({userdataPath, entry.name});
    auto [inner, inner_err] = platform::ReadDir(path);
    if (!inner_err.ok()) {
      log::Error.Printf("convertProjectFiles read controller err:%v", inner_err);
      return VexaErr(ErrCodeType::InternalErr, inner_err.Text());
    }
    const bool is_controller = std::any_of(inner.begin(), inner.end(),
                                           [](const auto& e) { return e.name == "usrconfig"; });
    if (!is_controller) continue;
    auto manager = data_center::NewFixConfigManager();
    if (Err f = manager->FixProjectFiles(path); !f.ok()) {
      log::Error.Print("convertProjectFiles FixProjectFiles err", f.Text());
      return f;
    }
    return {};
  }
  return {};
}

bool ShowParameter(const std::vector<std::string>& filesList) {
  const auto found = std::find_if(filesList.begin(), filesList.end(), [](const std::string& p) {
    return p.size() >= kReportFile.size() &&
           p.compare(p.size() - kReportFile.size(), kReportFile.size(), kReportFile) == 0;
  });
  if (found == filesList.end()) {
    log::Error.Printf("load backup file failed, file is not exist");
    return false;
  }
  auto [bytes, read_err] = utils::ReadFile(*found);
  if (!read_err.ok()) {
    log::Error.Printf("read backup file failed, err:%+v", read_err);
    return false;
  }
  // Only the two MACs are kept; the other members are checked and dropped.
  static constexpr std::string_view kUsed[] = {"MasterMac", "BackupMac"};
  codec::json::Object members;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (Err err = codec::json::Unmarshal(text, members, kUsed); !err.ok()) {
    log::Error.Printf("Unmarshal backup file failed, err:%+v", err);
    return false;
  }
  const std::map<std::string, std::string> report{
      {"master", utils::GetStrByMap(members, "MasterMac")},
      {"backup", utils::GetStrByMap(members, "BackupMac")},
  };
  // A failure to write the report is not logged; the caller learns of it.
  return platform::WriteStdout(utils::PrintJson(report) + "\n").ok();
}

}  // namespace corvix::back_up_file
