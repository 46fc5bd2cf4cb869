#include "domain/model/back_up_file/back_file.hpp"

#include "infra/verror/error.hpp"

namespace corvix::back_up_file {

Err GetDeviceDataV2(std::string_view /*filePath*/, bool* reported) {
  if (reported != nullptr) *reported = false;
  return verror::VexaErr(verror::ErrCodeType::InternalErr,
                         "unpacking backup packages is not built yet");
}

}  // namespace corvix::back_up_file
