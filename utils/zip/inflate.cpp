#include "utils/zip/inflate.hpp"

#include "utils/zip/inflate_impl.hpp"

namespace corvix::zip {
namespace {

#if defined(CORVIX_HAVE_ISAL)
constexpr bool kHaveIsal = true;
#else
constexpr bool kHaveIsal = false;
#endif

InflaterKind default_kind = kHaveIsal ? InflaterKind::kIsal : InflaterKind::kZlib;

}  // namespace

std::string_view Name(InflaterKind kind) { return kind == InflaterKind::kIsal ? "isa-l" : "zlib"; }

std::vector<InflaterKind> AvailableInflaters() {
  if (kHaveIsal) return {InflaterKind::kIsal, InflaterKind::kZlib};
  return {InflaterKind::kZlib};
}

std::unique_ptr<Inflater> NewInflater(InflaterKind kind) {
  if (kind == InflaterKind::kZlib) return NewZlibInflater();
#if defined(CORVIX_HAVE_ISAL)
  return NewIsalInflater();
#else
  return nullptr;
#endif
}

InflaterKind DefaultInflater() { return default_kind; }

void SetDefaultInflater(InflaterKind kind) {
  if (kind == InflaterKind::kZlib || kHaveIsal) default_kind = kind;
}

}  // namespace corvix::zip
