#include <gtest/gtest.h>

#include "infra/verror/error.hpp"
#include "utils/codec/text_form.hpp"

namespace corvix::verror {
namespace {

TEST(ErrCodeTypeTest, TextForm) {
  const struct {
    std::uint32_t code;
    const char* want;
  } kCases[] = {
      {0, "Success"},
      {1, "InvalidParam"},
      {3, "InternalErr"},
      {7, "LengthError"},
      {8, "SerializeError"},
      {21, "RvCardSoftSpaceHeaderInvalid"},
      {32, "AdditionFrameDelayFunctionalRestrictions"},
      {35, "NoScreenLayoutInfo"},
      {36, "NotImplement"},
      {37, "ErrCodeType(37)"},
      {43, "ErrCodeType(43)"},
      {44, "ErrCodeType(44)"},
      {4294967295u, "ErrCodeType(4294967295)"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(String(static_cast<ErrCodeType>(c.code)), c.want) << c.code;
  }
}

TEST(ErrCodeTypeTest, NamesFollowTheConstantsInCodeOrder) {
  // Each constant's own spelling, so a name out of place in the table shows.
#define CORVIX_CODE(name) \
  { ErrCodeType::name, #name }
  const struct {
    ErrCodeType code;
    const char* want;
  } kCases[] = {
      CORVIX_CODE(Success),
      CORVIX_CODE(InvalidParam),
      CORVIX_CODE(SendFailed),
      CORVIX_CODE(InternalErr),
      CORVIX_CODE(AnalysisFailed),
      CORVIX_CODE(Busying),
      CORVIX_CODE(NotSupport),
      {ErrCodeType::LengthErr, "LengthError"},
      {ErrCodeType::SerializeErr, "SerializeError"},
      CORVIX_CODE(NoSupportIrModule),
      CORVIX_CODE(OpenFileFailed),
      CORVIX_CODE(CloseFileFailed),
      CORVIX_CODE(ReadError),
      CORVIX_CODE(CreateDirFailed),
      CORVIX_CODE(ReadFileFailed),
      CORVIX_CODE(DecodeFailed),
      CORVIX_CODE(EncodeFailed),
      CORVIX_CODE(WriteFileFailed),
      CORVIX_CODE(RequestTimeout),
      CORVIX_CODE(ResponseErr),
      CORVIX_CODE(DBOperErr),
      CORVIX_CODE(RvCardSoftSpaceHeaderInvalid),
      CORVIX_CODE(TagNotMatch),
      CORVIX_CODE(UnknownSubBoardType),
      CORVIX_CODE(FindComponentObjErr),
      CORVIX_CODE(InterfaceConvertErr),
      CORVIX_CODE(SerializeDataFailed),
      CORVIX_CODE(FunctionalRestrictions),
      CORVIX_CODE(InvalidPointer),
      CORVIX_CODE(LowDelayFunctionalRestrictions),
      CORVIX_CODE(ThreadDFunctionalRestrictions),
      CORVIX_CODE(GenLockFunctionalRestrictions),
      CORVIX_CODE(AdditionFrameDelayFunctionalRestrictions),
      CORVIX_CODE(MultiplierFunctionalRestrictions),
      CORVIX_CODE(ScreenYPosIsNotEqualForOpenLowDelay),
      CORVIX_CODE(NoScreenLayoutInfo),
      CORVIX_CODE(NotImplement),
  };
#undef CORVIX_CODE
  std::uint32_t next = 0;
  for (const auto& c : kCases) {
    EXPECT_EQ(static_cast<std::uint32_t>(c.code), next++) << c.want;
    EXPECT_EQ(String(c.code), c.want);
  }
}

TEST(ErrCodeTypeTest, EveryNamedCodeHasItsConstantsName) {
  // The names of the constants, except the two whose text differs.
  EXPECT_EQ(String(ErrCodeType::ScreenYPosIsNotEqualForOpenLowDelay),
            "ScreenYPosIsNotEqualForOpenLowDelay");
  EXPECT_EQ(String(ErrCodeType::ThreadDFunctionalRestrictions), "ThreadDFunctionalRestrictions");
  EXPECT_EQ(String(ErrCodeType::PresetNameRepeatErr), "ErrCodeType(37)");
  EXPECT_EQ(String(ErrCodeType::InvalidDeviceKey), "ErrCodeType(43)");
}

TEST(VexaErrTest, NoMessagesUsesTheCodesName) {
  const Err e = VexaErr(ErrCodeType::InternalErr);
  ASSERT_FALSE(e.ok());
  const Error* coded = e.AsError();
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->Error_(), "InternalErr");
  EXPECT_EQ(coded->Message(), "InternalErr");
  EXPECT_EQ(coded->String(), "InternalErr");
  EXPECT_EQ(coded->GetCode(), ErrCodeType::InternalErr);
  EXPECT_EQ(e.Text(), "InternalErr");
}

TEST(VexaErrTest, EmptyTextGivesTheCodesName) {
  const Err e = VexaErr(ErrCodeType::InvalidParam, "");
  EXPECT_EQ(e.Text(), "InvalidParam");
  EXPECT_EQ(dynamic_cast<const vexaError*>(e.AsError())->Desc, "");
}

TEST(VexaErrTest, JoinsMessages) {
  EXPECT_EQ(VexaErr(ErrCodeType::InternalErr, "GetAllFiles:", "tmp", " err ", "boom").Text(),
            "GetAllFiles:tmp err boom");
  EXPECT_EQ(VexaErr(ErrCodeType::InternalErr, 1, 2).Text(), "1 2");
  EXPECT_EQ(VexaErr(ErrCodeType::InternalErr, "a", 1).Text(), "a1");
  EXPECT_EQ(VexaErr(ErrCodeType::InternalErr, 1, "a", 2).Text(), "1a2");
  EXPECT_EQ(VexaErr(ErrCodeType::InternalErr, Err::Text("x"), Err::Text("y")).Text(), "x y");
  EXPECT_EQ(VexaErr(ErrCodeType::InternalErr, "copy user controller failed").Text(),
            "copy user controller failed");
}

// VexaErr joins its messages itself, without the codecs; the log prints the
// same values through the text form of values. Both must give one text.
TEST(VexaErrTest, JoinsAsTheLogPrints) {
  const Err inner = Err::Text("open x: denied");
  const Err ok;
  const auto check = [](const Err& got, const std::string& want, const char* what) {
    EXPECT_EQ(dynamic_cast<const vexaError*>(got.AsError())->Desc, want) << what;
  };
  check(VexaErr(ErrCodeType::InternalErr, "a", "b"), codec::Sprint("a", "b"), "two texts");
  check(VexaErr(ErrCodeType::InternalErr, std::string("dir"), " err ", inner),
        codec::Sprint(std::string("dir"), " err ", inner), "texts and an error");
  check(VexaErr(ErrCodeType::InternalErr, inner, ok, 7), codec::Sprint(inner, ok, 7),
        "error, success, number");
  check(VexaErr(ErrCodeType::InternalErr, ErrCodeType::InvalidParam, ErrCodeType{44}),
        codec::Sprint(ErrCodeType::InvalidParam, ErrCodeType{44}), "codes");
  check(VexaErr(ErrCodeType::InternalErr, true, -3, std::uint64_t{18446744073709551615u}, "x"),
        codec::Sprint(true, -3, std::uint64_t{18446744073709551615u}, "x"),
        "truth value and integers");
  EXPECT_EQ(codec::Sprint(inner, ok, 7, ErrCodeType{44}), "open x: denied <nil> 7 ErrCodeType(44)");
}

TEST(ErrTest, PlainTextFailures) {
  const Err ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.Text(), "");
  EXPECT_EQ(ok.AsError(), nullptr);

  const Err e = Err::Text("open x: No such file or directory", ErrKind::kNotExist);
  EXPECT_FALSE(e.ok());
  EXPECT_EQ(e.Text(), "open x: No such file or directory");
  EXPECT_EQ(e.AsError(), nullptr);
  EXPECT_TRUE(e.IsNotExist());
  EXPECT_FALSE(Err::Text("other").IsNotExist());

  // The same value travels through copies unchanged.
  const Err copy = e;
  EXPECT_EQ(copy.Text(), e.Text());
}

}  // namespace
}  // namespace corvix::verror
