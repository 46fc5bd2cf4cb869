#include "domain/model/back_up_file/back_file.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <new>
#include <optional>
#include <span>

#include "domain/model/back_up_file/unpack_failure.hpp"
#include "domain/model/data_center/fix_config.hpp"
#include "domain/model/device/project_doc.hpp"
#include "infra/envs/envs.hpp"
#include "infra/verror/error.hpp"
#include "run/extract.hpp"
#include "run/files.hpp"
#include "run/log/logger.hpp"
#include "run/report.hpp"
#include "utils/codec/base64.hpp"
#include "utils/codec/json.hpp"
#include "utils/platform/fs.hpp"
#include "utils/platform/root.hpp"

namespace corvix::back_up_file {

using verror::ErrCodeType;
using verror::VexaErr;

namespace {

constexpr std::string_view kReportFile = "backup.json";

// Whether path lies at or below dir, told from their texts alone: both made
// absolute (or both left relative when the working directory is unknown) and
// cleaned; on Windows letter case does not count. A "no" is no proof: links
// may still lead inside.
bool LexicallyWithin(std::string_view path, std::string_view dir) {
  auto p = platform::Absolute(path);
  auto d = platform::Absolute(dir);
  std::string a;
  std::string b;
  if (p.ok() && d.ok()) {
    a = std::move(p.value);
    b = std::move(d.value);
  } else if (!platform::IsAbs(path) && !platform::IsAbs(dir)) {
    a = platform::Clean(path);
    b = platform::Clean(dir);
  } else {
    return false;
  }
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

// What a package that is no regular file is, for the refusal; empty for a
// regular file, a directory (it fails at once when read) and a missing path.
// Told from the open file itself, so nothing can be swapped in between the
// look and the reading; what cannot be opened (a socket) is looked up by
// name, as nothing will be read from it.
std::string_view SpecialKind(const Result<platform::File>& package, std::string_view filePath) {
  auto st = package.ok() ? package.value.Stat() : platform::Stat(filePath);
  // Some devices (the console's) open only for reading or writing alone:
  // their names tell.
  if (!st.ok()) return platform::NamesDevice(filePath) ? "a device" : std::string_view();
  switch (st.value.type) {
    case platform::FileType::kFifo:
      return "a FIFO";
    case platform::FileType::kSocket:
      return "a socket";
    case platform::FileType::kCharDevice:
      return "a character device";
    case platform::FileType::kBlockDevice:
      return "a block device";
    case platform::FileType::kOther:
      return "not a disk file";
    default:
      return {};
  }
}

// Refuses, before anything is removed, a package that the run would destroy
// or could wait on for ever: one kept inside tmpPath, which the run clears
// (decided from the texts first, then with links resolved, and refused when
// neither can tell), and one that is no regular file (a FIFO without a
// writer blocks the first read; a device never ends).
Err CheckPackage(RunContext& ctx, const Result<platform::File>& package, std::string_view filePath,
                 std::string_view tmpPath) {
  const auto refuse = [&ctx](const std::string& text) {
    ctx.error.Print(text);
    return VexaErr(ErrCodeType::InvalidParam, text);
  };
  if (const std::string_view kind = SpecialKind(package, filePath); !kind.empty()) {
    return refuse(codec::Sprintf("backup package %s is not a regular file (%s)", filePath, kind));
  }
  // An empty path names no file, inside tmpPath or anywhere: opening it
  // fails further on, as anywhere.
  if (filePath.empty()) return {};
  // tmpPath as the caller's current directory reaches it.
  const std::string tmp =
      ctx.root.path().empty() ? std::string(tmpPath) : platform::Join({ctx.root.path(), tmpPath});
  bool inside = LexicallyWithin(filePath, tmp);
  if (!inside) {
    auto resolved = platform::ResolvesWithin(filePath, tmp);
    if (!resolved.ok()) {
      return refuse(codec::Sprintf(
          "cannot tell whether backup package %s lies inside the working directory %s, which "
          "every run clears (%v); nothing was removed",
          filePath, tmpPath, resolved.err));
    }
    inside = resolved.value;
  }
  if (inside) {
    return refuse(codec::Sprintf(
        "backup package %s lies inside the working directory %s, which every run clears; "
        "move it elsewhere",
        filePath, tmpPath));
  }
  return {};
}

// The bytes of a package: read from the file the run opened, or held in
// memory by the run's host.
struct PackageBytes {
  Result<platform::File>* file = nullptr;  // null for a package in memory
  std::span<const std::uint8_t> memory;

  // Reads into buf from offset on; 0 at the end.
  Result<std::size_t> ReadAt(std::span<std::uint8_t> buf, std::uint64_t offset) const {
    if (file != nullptr) return file->value.ReadAt(buf, offset);
    if (offset >= memory.size()) return {0, {}};
    const std::size_t n = std::min<std::uint64_t>(buf.size(), memory.size() - offset);
    std::copy_n(memory.begin() + static_cast<std::ptrdiff_t>(offset), n, buf.begin());
    return {n, {}};
  }
  // The package's size in bytes; 0 when it cannot be told.
  std::uint64_t Size() const {
    if (file == nullptr) return memory.size();
    auto st = file->value.Stat();
    return st.ok() ? st.value.size : 0;
  }
};

// The record and the error value a cancelled run ends with.
Err Cancelled(RunContext& ctx) {
  constexpr std::string_view kText = "run cancelled";
  ctx.error.Print(kText);
  return VexaErr(ErrCodeType::InternalErr, std::string(kText));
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
Err ReadLegacyDocument(RunContext& ctx, const PackageBytes& package, std::string_view filePath,
                       LegacyDocument& out) {
  if (package.file != nullptr && !package.file->ok()) {
    ctx.error.Print(package.file->err.Text());
    return VexaErr(ErrCodeType::InvalidParam, package.file->err.Text());
  }
  std::uint64_t offset = 0;
  codec::base64::StreamDecoder decoder;
  Err decode_err;
  std::uint64_t file_size = 0;
  try {
    std::vector<std::uint8_t> chunk(1 << 20);
    bool sized = false;
    for (;;) {
      // The caller tells a cancelled run by the watch.
      if (ctx.watch.Cancelled()) return Err::Text("cancelled");
      auto [n, read_err] = package.ReadAt(chunk, offset);
      if (!read_err.ok()) {
        ctx.error.Print(read_err.Text());
        return VexaErr(ErrCodeType::InvalidParam, read_err.Text());
      }
      offset += n;
      if (n == 0) {
        decode_err = decoder.Finish(out.buffer);
        break;
      }
      decode_err = decoder.Update(std::span(chunk).first(n), out.buffer);
      if (!decode_err.ok()) break;
      if (!sized) {
        sized = true;
        if (const std::uint64_t size = package.Size(); size > n) {
          file_size = size;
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
    ctx.error.Print(text);
    return VexaErr(ErrCodeType::InvalidParam, text);
  }
  if (!decode_err.ok()) {
    ctx.error.Print("projectDoc is V1, setDeviceDataV2 error:", decode_err);
    return VexaErr(ErrCodeType::InvalidParam, decode_err.Text());
  }
  const std::span<char> text(reinterpret_cast<char*>(out.buffer.data()), out.buffer.size());
  if (Err json_err = codec::json::UnmarshalInPlace(text, out.doc, kLegacyDocumentKept);
      !json_err.ok()) {
    ctx.error.Print("projectDoc is V1, parse projectDocFile error:", json_err);
    return VexaErr(ErrCodeType::InvalidParam, json_err.Text());
  }
  return {};
}

}  // namespace

namespace {

// How the run unpacks: on several threads unless its host asked for one.
utils::ExtractMode UnpackMode(const RunContext& ctx) {
  return ctx.unpack_on_one_thread ? utils::ExtractMode::kOneThread
                                  : utils::ExtractMode::kAnyThreads;
}

// Whether the package starts with one of the signatures a ZIP archive
// starts with (a local entry, an empty archive, a split archive). Unknown
// (nullopt) when the file cannot be read.
std::optional<bool> StartsLikeZip(const PackageBytes& package) {
  if (package.file != nullptr && !package.file->ok()) return std::nullopt;
  std::array<std::uint8_t, 4> head{};
  std::size_t got = 0;
  while (got < head.size()) {
    auto [n, read_err] = package.ReadAt(std::span(head).subspan(got), got);
    if (!read_err.ok()) return std::nullopt;
    if (n == 0) return false;
    got += n;
  }
  if (head[0] != 'P' || head[1] != 'K') return false;
  return (head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6) ||
         (head[2] == 7 && head[3] == 8);
}

// What the caller is told of a failure the log records in its own words:
// the failure as an error value of the code given, and the line for people.
struct Told {
  Err err;
  std::string cause;
};

Told TellOf(const UnpackTold& told) {
  return {
      VexaErr(told.of_package ? ErrCodeType::InvalidParam : ErrCodeType::InternalErr, told.failure),
      told.cause};
}

// Whether the package path names a directory, which is read as no file.
bool IsDirectory(std::string_view filePath) {
  if (filePath.empty()) return false;
  auto st = platform::Stat(filePath);
  return st.ok() && st.value.type == platform::FileType::kDirectory;
}

// What a userdata folder that could not be listed means for the package.
std::string UserdataProblem(RunContext& ctx, std::string_view userdataPath) {
  auto st = ctx.root.Lstat(userdataPath);
  if (!st.ok() && st.err.IsNotExist()) return "the package holds no userdata folder";
  if (st.ok() && st.value.type != platform::FileType::kDirectory) {
    return "the package's userdata is no folder";
  }
  return {};
}

// err's text, followed by the cause a step below noted for it.
std::string WithNote(RunContext& ctx, const Err& err) {
  std::string note = ctx.TakeNote();
  return note.empty() ? err.Text() : err.Text() + ": " + note;
}

// The tmp directory of a run: what it was once cleared, so that later steps
// can tell it is still the one this run filled.
struct TmpState {
  bool emptied_mount = false;  // a mount point, emptied and kept
  std::optional<platform::Root::Identity> id;
};

// Ends the run when tmpPath is not the directory this run made (or the
// mount point it emptied): another user's directory put in its place, or a
// link. A tmp that is missing is left for the next step to report.
Err CheckTmp(RunContext& ctx, std::string_view tmpPath, TmpState& tmp) {
  auto [id, err] = ctx.root.IdentityOf(tmpPath);
  if (!err.ok() && err.IsNotExist()) return {};
  std::string problem;
  if (!err.ok()) {
    problem = err.Text();
  } else if (tmp.id ? !(*tmp.id == id) : !(id.mine || tmp.emptied_mount)) {
    problem = "another directory took its place";
  }
  if (problem.empty()) {
    if (!tmp.id) tmp.id = id;
    return {};
  }
  const std::string text =
      codec::Sprintf("tmpPath %s is not the directory this run made (%s)", tmpPath, problem);
  ctx.error.Print(text);
  return VexaErr(ErrCodeType::InternalErr, text);
}

// The pipeline itself; GetDeviceDataV2 gathers its outcome. The package is
// the file at filePath, or the bytes at memory when they are given, filePath
// then only naming them. told is set where the error logged would not tell
// the caller the real cause: its cause for people, and its err when the
// failure itself differs. The run's host may cancel it between its steps.
Err RunPipeline(RunContext& ctx, std::string_view filePath,
                const std::span<const std::uint8_t>* memory, Shown& shown, Told& told) {
  using Phase = RunWatch::Phase;
  std::string& cause = told.cause;
  ctx.info.Printf("SetDeviceBackupData start");
  const std::string tmpPath = platform::Join({envs::GArgs.UserdataPath, "tmp"});
  ctx.info.Printf("setDeviceData tmpPath:%s", tmpPath);

  // A package file is opened once, without waiting on a FIFO or a device,
  // and everything after reads that open file; a package in memory is read
  // where it lies.
  Result<platform::File> package;
  PackageBytes bytes;
  if (memory != nullptr) {
    bytes.memory = *memory;
  } else {
    package = platform::Open(filePath, platform::OpenFlags::kRead | platform::OpenFlags::kNonBlock);
    if (Err err = CheckPackage(ctx, package, filePath, tmpPath); !err.ok()) return err;
    bytes.file = &package;
  }
  if (ctx.watch.Cancelled()) return Cancelled(ctx);
  TmpState tmp;
  if (auto id = ctx.root.IdentityOf(tmpPath); id.ok() && ctx.root.IsMountPoint(tmpPath)) {
    tmp.emptied_mount = true;
    tmp.id = id.value;
  }
  if (Err err = utils::RemoveAll(ctx, tmpPath); !err.ok()) {
    ctx.error.Print("remove tmpPath err", err);
    cause = WithNote(ctx, err);
    return VexaErr(ErrCodeType::InternalErr, err.Text());
  }
  if (!tmp.emptied_mount) {
    if (auto st = ctx.root.Lstat(tmpPath); st.ok()) {
      // Something stood in its place again as soon as it went.
      if (Err err = CheckTmp(ctx, tmpPath, tmp); !err.ok()) return err;
    }
  }
  ctx.watch.Finish(Phase::kClearing, {});
  ctx.info.Printf("setDeviceDataV2 filePath=%+v", filePath);
  if (ctx.watch.Cancelled()) return Cancelled(ctx);

  utils::UnzipFailure unzipped;
  if (memory != nullptr) {
    unzipped = utils::UnzipFromBytes(ctx.root, *memory, tmpPath, &ctx.watch, UnpackMode(ctx));
  } else if (package.ok()) {
    unzipped = utils::Unzip(ctx.root, package.value, tmpPath, &ctx.watch, UnpackMode(ctx));
  } else {
    unzipped.kind = utils::UnzipFailure::Kind::kRead;
    unzipped.err = package.err;
  }
  if (ctx.watch.was_cancelled()) return Cancelled(ctx);
  if (!unzipped.ok()) {
    ctx.info.Print("projectDoc v1,err:", unzipped.err);
    LegacyDocument legacy;
    if (Err err = ReadLegacyDocument(ctx, bytes, filePath, legacy); !err.ok()) {
      if (ctx.watch.was_cancelled()) return Cancelled(ctx);
      if (memory == nullptr && IsDirectory(filePath)) {
        const std::string text = codec::Sprintf("backup package %s is a directory", filePath);
        told = {VexaErr(ErrCodeType::InvalidParam, text), text};
      } else {
        told = TellOf(TellPackageFailure(unzipped, ctx.root.path(), StartsLikeZip(bytes), err));
      }
      return err;
    }
    if (utils::UnzipFailure z = utils::UnzipFromBytes(ctx.root, legacy.doc.SenderConfig.bytes(),
                                                      tmpPath, &ctx.watch, UnpackMode(ctx));
        !z.ok()) {
      if (ctx.watch.was_cancelled()) return Cancelled(ctx);
      const Err e = VexaErr(ErrCodeType::InvalidParam, "UnzipFromBytes:" + z.err.Text());
      ctx.error.Print(e.Text());
      told = TellOf(TellSenderConfigFailure(z, ctx.root.path()));
      return e;
    }
  }
  (void)package.value.Close();
  if (ctx.watch.Cancelled()) return Cancelled(ctx);

  if (Err err = CheckTmp(ctx, tmpPath, tmp); !err.ok()) return err;
  const std::string userdataPath = platform::Join({tmpPath, "userdata"});
  if (Err c = convertProjectFiles(ctx, userdataPath); !c.ok()) {
    ctx.error.Printf("setDeviceData convertProjectFiles err:%v", c);
    cause = WithNote(ctx, c);
    const Err e = VexaErr(ErrCodeType::InternalErr, c.Text());
    if (std::string problem = UserdataProblem(ctx, userdataPath); !problem.empty()) {
      told = {VexaErr(ErrCodeType::InternalErr, problem), problem};
    }
    return e;
  }
  ctx.watch.Finish(Phase::kUpgrading, {});
  if (ctx.watch.Cancelled()) return Cancelled(ctx);
  if (Err err = CheckTmp(ctx, tmpPath, tmp); !err.ok()) return err;
  auto [files, list_err] = utils::GetAllFiles(ctx.root, tmpPath, true);
  if (!list_err.ok()) {
    const Err e =
        VexaErr(ErrCodeType::InternalErr, "GetAllFiles:" + tmpPath, " err " + list_err.Text());
    ctx.error.Print(e.Text());
    return e;
  }
  shown = ShowParameter(ctx, files);
  return {};
}

}  // namespace

namespace {

Outcome RunAndGather(RunContext& ctx, std::string_view filePath,
                     const std::span<const std::uint8_t>* memory) {
  (void)ctx.TakeNote();
  Shown shown;
  Told told;
  Outcome out;
  // Where memory is taken in proportion to the package, running out of it
  // is an error value; anything left over that runs out ends the run here,
  // in order, rather than the process.
  try {
    out.err = RunPipeline(ctx, filePath, memory, shown, told);
  } catch (const std::bad_alloc&) {
    const std::string text = codec::Sprintf("out of memory processing package %s", filePath);
    ctx.error.Print(text);
    out.err = VexaErr(ErrCodeType::InternalErr, text);
    told = {Err(), text};
  }
  if (!out.err.ok()) {
    out.cause = told.cause.empty() ? out.err.Text() : std::move(told.cause);
    out.told = told.err;
    return out;
  }
  out.report = shown.report;
  out.master = std::move(shown.master);
  out.backup = std::move(shown.backup);
  out.cause = std::move(shown.cause);
  return out;
}

}  // namespace

Outcome GetDeviceDataV2(RunContext& ctx, std::string_view filePath) {
  return RunAndGather(ctx, filePath, nullptr);
}

Outcome GetDeviceDataV2(RunContext& ctx, std::string_view name,
                        std::span<const std::uint8_t> package) {
  return RunAndGather(ctx, name, &package);
}

Err convertProjectFiles(RunContext& ctx, std::string_view userdataPath) {
  auto [entries, err] = ctx.root.ReadDir(userdataPath);
  if (!err.ok()) {
    ctx.error.Printf("convertProjectFiles ReadDir err:%v", err);
    return VexaErr(ErrCodeType::InternalErr, err.Text());
  }
  for (const auto& entry : entries) {
    const std::string path = platform::Join({userdataPath, entry.name});
    auto [inner, inner_err] = ctx.root.ReadDir(path);
    if (!inner_err.ok()) {
      ctx.error.Printf("convertProjectFiles read controller err:%v", inner_err);
      return VexaErr(ErrCodeType::InternalErr, inner_err.Text());
    }
    const bool is_controller = std::any_of(inner.begin(), inner.end(),
                                           [](const auto& e) { return e.name == "usrconfig"; });
    if (!is_controller) continue;
    auto manager = data_center::NewFixConfigManager(ctx);
    if (Err f = manager->FixProjectFiles(path); !f.ok()) {
      ctx.error.Print("convertProjectFiles FixProjectFiles err", f.Text());
      return f;
    }
    return {};
  }
  return {};
}

Shown ShowParameter(RunContext& ctx, const std::vector<std::string>& filesList) {
  Shown shown;
  const auto found = std::find_if(filesList.begin(), filesList.end(), [](const std::string& p) {
    return p.size() >= kReportFile.size() &&
           p.compare(p.size() - kReportFile.size(), kReportFile.size(), kReportFile) == 0;
  });
  if (found == filesList.end()) {
    ctx.error.Printf("load backup file failed, file is not exist");
    shown.cause = "the package holds no file whose name ends in backup.json";
    return shown;
  }
  shown.report = Report::kUnreadable;
  auto [bytes, read_err] = utils::ReadFile(ctx.root, *found);
  if (!read_err.ok()) {
    ctx.error.Printf("read backup file failed, err:%+v", read_err);
    shown.cause = "cannot read " + *found + " (" + read_err.Text() + ")";
    return shown;
  }
  // Only the two MACs are kept; the other members are checked and dropped.
  static constexpr std::string_view kUsed[] = {"MasterMac", "BackupMac"};
  codec::json::Object members;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (Err err = codec::json::Unmarshal(text, members, kUsed); !err.ok()) {
    ctx.error.Printf("Unmarshal backup file failed, err:%+v", err);
    shown.cause = *found + " is not a JSON object (" + err.Text() + ")";
    return shown;
  }
  const std::map<std::string, std::string> report{
      {"master", utils::GetStrByMap(members, "MasterMac")},
      {"backup", utils::GetStrByMap(members, "BackupMac")},
  };
  shown.master = report.at("master");
  shown.backup = report.at("backup");
  // A failure to write the report is not logged; the caller learns of it.
  if (Err err = ctx.report(utils::PrintJson(report) + "\n"); !err.ok()) {
    shown.report = Report::kNotWritten;
    shown.cause = "the report could not be written to standard output (" + err.Text() + ")";
    return shown;
  }
  shown.report = Report::kWritten;
  return shown;
}

}  // namespace corvix::back_up_file
