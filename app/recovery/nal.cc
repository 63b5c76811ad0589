/*
 * Maps the codec and framing enums to fixed spellings and back, and computes where a NAL unit's
 * payload starts and ends. Parsing tries each enumerator's spelling in turn, so text and enum
 * cannot drift apart.
 */
#include "recovery/nal.h"

#include <cstdlib>

namespace clipsalve {

std::string_view rawValue(RecoveryCodec codec) {
  switch (codec) {
    case RecoveryCodec::h264:
      return "h264";
    case RecoveryCodec::hevc:
      return "hevc";
  }
  return "";
}

std::optional<RecoveryCodec> recoveryCodec(std::string_view raw) {
  for (RecoveryCodec codec : {RecoveryCodec::h264, RecoveryCodec::hevc}) {
    if (rawValue(codec) == raw) return codec;
  }
  return std::nullopt;
}

std::string_view rawValue(RecoveryFraming framing) {
  switch (framing) {
    case RecoveryFraming::dji:
      return "dji";
    case RecoveryFraming::annexB:
      return "annexB";
    case RecoveryFraming::lengthPrefixed:
      return "lengthPrefixed";
  }
  return "";
}

std::optional<RecoveryFraming> recoveryFraming(std::string_view raw) {
  for (RecoveryFraming framing :
       {RecoveryFraming::dji, RecoveryFraming::annexB, RecoveryFraming::lengthPrefixed}) {
    if (rawValue(framing) == raw) return framing;
  }
  return std::nullopt;
}

std::int64_t RecoveryNAL::payloadOffset() const {
  std::int64_t result = 0;
  // The payload starts after the prefix: offset 100 with a prefixSize of 4 gives 104. end() then
  // adds size, so a size of 20 gives 124. Any overflow aborts the program.
  if (__builtin_add_overflow(offset, std::int64_t{prefixSize}, &result)) std::abort();
  return result;
}

std::int64_t RecoveryNAL::end() const {
  std::int64_t result = 0;
  if (__builtin_add_overflow(payloadOffset(), size, &result)) std::abort();
  return result;
}

}  // namespace clipsalve
