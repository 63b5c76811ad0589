#include "recovery/sound_outcome.h"

namespace clipsalve {
namespace {

constexpr RecoverySoundStatus statuses[] = {
    RecoverySoundStatus::recovered, RecoverySoundStatus::truncated,
    RecoverySoundStatus::notRecovered, RecoverySoundStatus::omitted};

constexpr RecoverySoundReason reasons[] = {
    RecoverySoundReason::none,           RecoverySoundReason::unsupportedCodec,
    RecoverySoundReason::malformedEntry, RecoverySoundReason::notFound,
    RecoverySoundReason::outOfStep,      RecoverySoundReason::unexplained,
    RecoverySoundReason::notVerified,    RecoverySoundReason::manualFrameRate,
    RecoverySoundReason::needsReference};

}  // namespace

std::string_view rawValue(RecoverySoundStatus status) {
  switch (status) {
    case RecoverySoundStatus::recovered:
      return "recovered";
    case RecoverySoundStatus::truncated:
      return "truncated";
    case RecoverySoundStatus::notRecovered:
      return "notRecovered";
    case RecoverySoundStatus::omitted:
      return "omitted";
  }
  return "";
}

std::string_view rawValue(RecoverySoundReason reason) {
  switch (reason) {
    case RecoverySoundReason::none:
      return "none";
    case RecoverySoundReason::unsupportedCodec:
      return "unsupportedCodec";
    case RecoverySoundReason::malformedEntry:
      return "malformedEntry";
    case RecoverySoundReason::notFound:
      return "notFound";
    case RecoverySoundReason::outOfStep:
      return "outOfStep";
    case RecoverySoundReason::unexplained:
      return "unexplained";
    case RecoverySoundReason::notVerified:
      return "notVerified";
    case RecoverySoundReason::manualFrameRate:
      return "manualFrameRate";
    case RecoverySoundReason::needsReference:
      return "needsReference";
  }
  return "";
}

std::optional<RecoverySoundStatus> recoverySoundStatus(std::string_view raw) {
  for (const RecoverySoundStatus status : statuses) {
    if (rawValue(status) == raw) return status;
  }
  return std::nullopt;
}

std::optional<RecoverySoundReason> recoverySoundReason(std::string_view raw) {
  for (const RecoverySoundReason reason : reasons) {
    if (rawValue(reason) == raw) return reason;
  }
  return std::nullopt;
}

}  // namespace clipsalve
