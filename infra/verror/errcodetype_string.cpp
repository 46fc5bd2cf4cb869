// Text form of ErrCodeType: the names of codes 0 to 36, in code order.
#include <array>
#include <string_view>

#include "infra/verror/errorcode.hpp"

namespace corvix::verror {
namespace {

// Codes 7 and 8 are named LengthError and SerializeError, unlike their
// enumerators; the codes after NotImplement have no name.
constexpr std::string_view kErrCodeTypeNames[] = {
    "Success",
    "InvalidParam",
    "SendFailed",
    "InternalErr",
    "AnalysisFailed",
    "Busying",
    "NotSupport",
    "LengthError",
    "SerializeError",
    "NoSupportIrModule",
    "OpenFileFailed",
    "CloseFileFailed",
    "ReadError",
    "CreateDirFailed",
    "ReadFileFailed",
    "DecodeFailed",
    "EncodeFailed",
    "WriteFileFailed",
    "RequestTimeout",
    "ResponseErr",
    "DBOperErr",
    "RvCardSoftSpaceHeaderInvalid",
    "TagNotMatch",
    "UnknownSubBoardType",
    "FindComponentObjErr",
    "InterfaceConvertErr",
    "SerializeDataFailed",
    "FunctionalRestrictions",
    "InvalidPointer",
    "LowDelayFunctionalRestrictions",
    "ThreadDFunctionalRestrictions",
    "GenLockFunctionalRestrictions",
    "AdditionFrameDelayFunctionalRestrictions",
    "MultiplierFunctionalRestrictions",
    "ScreenYPosIsNotEqualForOpenLowDelay",
    "NoScreenLayoutInfo",
    "NotImplement",
};

static_assert(std::size(kErrCodeTypeNames) ==
              static_cast<std::size_t>(ErrCodeType::NotImplement) + 1);

}  // namespace

std::string String(ErrCodeType code) {
  const auto i = static_cast<std::uint32_t>(code);
  if (i >= std::size(kErrCodeTypeNames)) return "ErrCodeType(" + std::to_string(i) + ")";
  return std::string(kErrCodeTypeNames[i]);
}

}  // namespace corvix::verror
