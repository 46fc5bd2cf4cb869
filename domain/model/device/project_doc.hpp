// The content of a legacy project document: a JSON record whose
// "senderConfig" member carries the package's ZIP archive as Base64 text.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "utils/codec/fields.hpp"

namespace corvix::device {

// One cabinet's data; decoded with the document and not used further.
struct ProjectCabinetData {
  codec::List<std::uint64_t> CabIDs;
  codec::ByteList Data;
  std::string DataMd5;  // carried as it is; never computed nor checked

  static constexpr std::string_view kRecordName = "device.ProjectCabinetData";
  static constexpr auto Fields() {
    using codec::Field;
    return std::tuple{
        Field{"CabIDs", "cabIDs", &ProjectCabinetData::CabIDs},
        Field{"Data", "data", &ProjectCabinetData::Data},
        Field{"DataMd5", "dataMd5", &ProjectCabinetData::DataMd5},
    };
  }
};

struct ProjectDocData {
  codec::ByteList SenderConfig;  // the package's ZIP archive
  // Named differently from its JSON key.
  codec::List<ProjectCabinetData> RvCardConfig;

  static constexpr std::string_view kRecordName = "device.ProjectDocData";
  static constexpr auto Fields() {
    using codec::Field;
    return std::tuple{
        Field{"SenderConfig", "senderConfig", &ProjectDocData::SenderConfig},
        Field{"RvCardConfig", "projectCabinetData", &ProjectDocData::RvCardConfig},
    };
  }
};

}  // namespace corvix::device
