// Extracts one archive with Unzip (or UnzipFromBytes) and nothing else, so
// that a benchmark script can time it beside other extraction tools.
//
//   unzip_bench [--zlib] [--from-bytes] ARCHIVE DEST
//
// --zlib decompresses with zlib even where ISA-L is built in; --from-bytes
// reads the whole archive first and extracts it from memory. Prints the
// failure's text and exits 1 when extraction fails.
#include <string>
#include <string_view>
#include <vector>

#include "run/extract.hpp"
#include "run/files.hpp"
#include "utils/platform/fs.hpp"
#include "utils/zip/inflate.hpp"

int main(int argc, char** argv) {
  using namespace corvix;
  const std::vector<std::string> args = platform::CommandLine(argc, argv);
  bool from_bytes = false;
  std::vector<std::string_view> paths;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--zlib") {
      zip::SetDefaultInflater(zip::InflaterKind::kZlib);
    } else if (args[i] == "--from-bytes") {
      from_bytes = true;
    } else {
      paths.push_back(args[i]);
    }
  }
  if (paths.size() != 2) {
    (void)platform::WriteStderr("usage: unzip_bench [--zlib] [--from-bytes] ARCHIVE DEST\n");
    return 2;
  }
  Err err;
  if (from_bytes) {
    auto [bytes, read_err] = utils::ReadFile(platform::Root::Process(), paths[0]);
    err = read_err.ok() ? utils::UnzipFromBytes(bytes, paths[1]) : read_err;
  } else {
    err = utils::Unzip(paths[0], paths[1]);
  }
  if (!err.ok()) {
    (void)platform::WriteStderr(err.Text() + "\n");
    return 1;
  }
  return 0;
}
