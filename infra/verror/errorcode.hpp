// The error codes of the tool: a fixed 32-bit enumeration and its text form.
//
// The tool itself raises only InvalidParam and InternalErr; the other codes
// exist for the devices' wider error vocabulary and keep their numbers.
#pragma once

#include <cstdint>
#include <string>

namespace corvix::verror {

enum class ErrCodeType : std::uint32_t {
  Success = 0,
  InvalidParam = 1,
  SendFailed = 2,
  InternalErr = 3,
  AnalysisFailed = 4,
  Busying = 5,
  NotSupport = 6,
  LengthErr = 7,
  SerializeErr = 8,
  NoSupportIrModule = 9,
  OpenFileFailed = 10,
  CloseFileFailed = 11,
  ReadError = 12,
  CreateDirFailed = 13,
  ReadFileFailed = 14,
  DecodeFailed = 15,
  EncodeFailed = 16,
  WriteFileFailed = 17,
  RequestTimeout = 18,
  ResponseErr = 19,
  DBOperErr = 20,
  RvCardSoftSpaceHeaderInvalid = 21,
  TagNotMatch = 22,
  UnknownSubBoardType = 23,
  FindComponentObjErr = 24,
  InterfaceConvertErr = 25,
  SerializeDataFailed = 26,
  FunctionalRestrictions = 27,
  InvalidPointer = 28,
  LowDelayFunctionalRestrictions = 29,
  ThreadDFunctionalRestrictions = 30,
  GenLockFunctionalRestrictions = 31,
  AdditionFrameDelayFunctionalRestrictions = 32,
  MultiplierFunctionalRestrictions = 33,
  ScreenYPosIsNotEqualForOpenLowDelay = 34,
  NoScreenLayoutInfo = 35,
  NotImplement = 36,
  PresetNameRepeatErr = 37,
  MemoryNotEnough = 38,
  CfgFileNotExist = 39,
  CfgFileMisMatch = 40,
  NonStandardFileName = 41,
  DeviceNoAction = 42,
  InvalidDeviceKey = 43,
};

// The code's name for codes 0 to 36 ("LengthError" and "SerializeError" for
// codes 7 and 8), and "ErrCodeType(N)" for every other value.
std::string String(ErrCodeType code);

// The code's default text form, String(code). The text form of values
// (utils/codec/text_form.hpp) finds it by argument-dependent lookup, so the
// codecs need not know this table.
inline void AppendTextForm(std::string& out, ErrCodeType code) { out += String(code); }

}  // namespace corvix::verror
