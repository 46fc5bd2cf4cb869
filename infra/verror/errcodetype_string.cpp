// Text form of ErrCodeType: the names of codes 0 to 36 stand one after
// another in one text, cut by a table of offsets.
#include <array>
#include <cstddef>
#include <string_view>

#include "infra/verror/errorcode.hpp"

namespace corvix::verror {
namespace {

constexpr std::string_view kErrCodeTypeName =
    "SuccessInvalidParamSendFailedInternalErrAnalysisFailedBusyingNotSupportLengthErr"
    "orSerializeErrorNoSupportIrModuleOpenFileFailedCloseFileFailedReadErrorCreateDir"
    "FailedReadFileFailedDecodeFailedEncodeFailedWriteFileFailedRequestTimeoutRespons"
    "eErrDBOperErrRvCardSoftSpaceHeaderInvalidTagNotMatchUnknownSubBoardTypeFindCompo"
    "nentObjErrInterfaceConvertErrSerializeDataFailedFunctionalRestrictionsInvalidPoi"
    "nterLowDelayFunctionalRestrictionsThreadDFunctionalRestrictionsGenLockFunctional"
    "RestrictionsAdditionFrameDelayFunctionalRestrictionsMultiplierFunctionalRestrict"
    "ionsScreenYPosIsNotEqualForOpenLowDelayNoScreenLayoutInfoNotImplement";

// The name of code i runs from kErrCodeTypeIndex[i] up to kErrCodeTypeIndex[i + 1].
constexpr std::array<std::uint16_t, 38> kErrCodeTypeIndex = {
    0,   7,   19,  29,  40,  54,  61,  71,  82,  96,  113, 127, 142, 151, 166, 180, 192, 204, 219,
    233, 244, 253, 281, 292, 311, 330, 349, 368, 390, 404, 434, 463, 492, 532, 564, 599, 617, 629};

static_assert(kErrCodeTypeName.size() == kErrCodeTypeIndex.back());

}  // namespace

std::string String(ErrCodeType code) {
  const auto i = static_cast<std::uint32_t>(code);
  if (i >= kErrCodeTypeIndex.size() - 1) {
    return "ErrCodeType(" + std::to_string(i) + ")";
  }
  const std::size_t begin = kErrCodeTypeIndex[i];
  return std::string(kErrCodeTypeName.substr(begin, kErrCodeTypeIndex[i + 1] - begin));
}

}  // namespace corvix::verror
