// Reads one V1.2 backup.toml in one of three ways, so that a benchmark script
// can measure what each stage of the TOML reading costs:
//
//   toml_read_bench parse|document|record FILE
//
// parse: the reader's compact tree alone (what Parse checks); document: the
// tree of Nodes of toml_document.hpp, made from the compact tree; record:
// the whole reading into the V1.2 record by ReadConfig. Prints the number of
// port pairs (record) or nothing, and the failure's text on error.
#include <string>
#include <string_view>
#include <vector>

#include "domain/model/data_center/backup.hpp"
#include "run/files.hpp"
#include "utils/codec/toml.hpp"
#include "utils/platform/fs.hpp"

int main(int argc, char** argv) {
  using namespace corvix;
  const std::vector<std::string> args = platform::CommandLine(argc, argv);
  if (args.size() != 3) {
    (void)platform::WriteStderr("usage: toml_read_bench parse|document|record FILE\n");
    return 2;
  }
  Err err;
  std::string out;
  if (args[1] == "record") {
    data_center::BackupConfig config;
    RunContext ctx(platform::Root::Process());
    err = utils::ReadConfig(ctx, args[2], config);
    out = std::to_string(config.NetPortBackupInfo ? config.NetPortBackupInfo->size() : 0) + "\n";
  } else {
    auto [bytes, read_err] = utils::ReadFile(platform::Root::Process(), args[2]);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    err = read_err;
    if (err.ok() && args[1] == "parse") {
      err = codec::toml::Parse(text);
    } else if (err.ok()) {
      err = codec::toml::ParseDocument(text).err;
    }
  }
  if (!err.ok()) {
    (void)platform::WriteStderr(err.Text() + "\n");
    return 1;
  }
  (void)platform::WriteStdout(out);
  return 0;
}
