/*
 * Reads the avcC and hvcC records field by field with a byte cursor. The helpers check the length
 * first, so a short record fails with a movie-reason RecoveryUnreadable rather than the cursor's
 * out_of_range. Each reader checks the version and takes the NAL length size from the low two bits
 * of its byte. It then copies each non-empty NAL unit in record order and checks that the
 * parameter sets its codec needs were found.
 */
#include "recovery/decoder_configuration.h"

#include <string>

#include "recovery/byte_order.h"
#include "recovery/nal_unit_types.h"
#include "recovery/unreadable.h"

namespace clipsalve {
namespace {

[[noreturn]] void unreadable(const std::string& why) {
  throw RecoveryUnreadable(RecoveryUnreadable::Reason::movie, why);
}

// The next `count` bytes of the record as one number; a record that ends before them is cut off.
std::uint64_t field(RecoveryByteCursor& record, std::size_t count) {
  if (!record.has(count)) unreadable("the reference's decoder configuration is cut off");
  return record.number(count);
}

void skip(RecoveryByteCursor& record, std::size_t count) {
  if (!record.has(count)) unreadable("the reference's decoder configuration is cut off");
  record.skip(count);
}

// A 16-bit length, then that many bytes of a NAL unit.
std::vector<std::uint8_t> nalUnit(RecoveryByteCursor& record) {
  // A length of zero gives an empty unit, which both callers pass over.
  const auto length = static_cast<std::size_t>(field(record, 2));
  if (!record.has(length)) unreadable("the reference's decoder configuration is cut off");
  const std::span<const std::uint8_t> unit = record.take(length);
  return {unit.begin(), unit.end()};
}

int lengthSize(std::uint64_t lengthSizeMinusOne) {
  // The two bits 0, 1 and 3 give prefix sizes of 1, 2 and 4 bytes, so 2 would mean three-byte
  // prefixes.
  if (lengthSizeMinusOne == 2)
    unreadable("the reference's decoder configuration has an invalid NAL length size");
  return static_cast<int>(lengthSizeMinusOne) + 1;
}

}  // namespace

RecoveryDecoderConfiguration RecoveryDecoderConfiguration::avc(
    std::span<const std::uint8_t> record) {
  RecoveryByteCursor bytes(record);
  RecoveryDecoderConfiguration configuration;
  const std::uint64_t configurationVersion = field(bytes, 1);
  if (configurationVersion != 1) unreadable("the reference's avcC record has an unknown version");
  skip(bytes, 3);  // AVCProfileIndication, profile_compatibility, AVCLevelIndication
  // Only the low two bits of this byte are taken.
  const std::uint64_t lengthSizeMinusOne = field(bytes, 1) & 3;
  configuration.nalLengthSize = lengthSize(lengthSizeMinusOne);
  // Counts into the counter it is given only the units it keeps, so an empty unit does not count.
  const auto keep = [&](std::uint64_t& kept) {
    std::vector<std::uint8_t> unit = nalUnit(bytes);
    if (unit.empty()) return;
    configuration.parameterSets.push_back(std::move(unit));
    ++kept;
  };
  std::uint64_t sequenceSets = 0;
  // Only the low five bits give the count. The picture-set count below uses its whole byte.
  const std::uint64_t numOfSequenceParameterSets = field(bytes, 1) & 0x1F;
  for (std::uint64_t i = 0; i < numOfSequenceParameterSets; ++i) keep(sequenceSets);
  std::uint64_t pictureSets = 0;
  const std::uint64_t numOfPictureParameterSets = field(bytes, 1);
  for (std::uint64_t i = 0; i < numOfPictureParameterSets; ++i) keep(pictureSets);
  // The counts exclude empty units, so a record whose only SPS has length zero fails here. Bytes
  // after the picture sets are not read.
  if (sequenceSets == 0 || pictureSets == 0)
    unreadable("the reference's avcC record holds no parameter sets");
  return configuration;
}

RecoveryDecoderConfiguration RecoveryDecoderConfiguration::hevc(
    std::span<const std::uint8_t> record) {
  RecoveryByteCursor bytes(record);
  RecoveryDecoderConfiguration configuration;
  const std::uint64_t configurationVersion = field(bytes, 1);
  if (configurationVersion != 1) unreadable("the reference's hvcC record has an unknown version");
  // general_profile_space, general_tier_flag, general_profile_idc,
  // general_profile_compatibility_flags, general_constraint_indicator_flags, general_level_idc,
  // min_spatial_segmentation_idc, parallelismType, chromaFormat, bitDepthLumaMinus8,
  // bitDepthChromaMinus8, avgFrameRate.
  skip(bytes, 20);
  // constantFrameRate, numTemporalLayers and temporalIdNested share the byte.
  const std::uint64_t lengthSizeMinusOne = field(bytes, 1) & 3;
  configuration.nalLengthSize = lengthSize(lengthSizeMinusOne);
  bool seen[3] = {false, false, false};  // VPS, SPS, PPS (NAL unit types 32 to 34)
  const std::uint64_t numOfArrays = field(bytes, 1);
  for (std::uint64_t i = 0; i < numOfArrays; ++i) {
    // The low six bits are the NAL unit type. The two bits above them are left unread.
    const int NAL_unit_type = static_cast<int>(field(bytes, 1) & 0x3F);
    const std::uint64_t numNalus = field(bytes, 2);
    for (std::uint64_t j = 0; j < numNalus; ++j) {
      std::vector<std::uint8_t> unit = nalUnit(bytes);
      if (unit.empty()) continue;
      // Units of other types are kept too. Only the three parameter-set types are marked seen, and
      // an empty unit marks nothing.
      if (HevcNalUnitType::isParameterSet(NAL_unit_type))
        seen[NAL_unit_type - HevcNalUnitType::VPS_NUT] = true;
      configuration.parameterSets.push_back(std::move(unit));
    }
  }
  // Example: a record with a VPS array and an SPS array but no PPS fails.
  if (!seen[0] || !seen[1] || !seen[2])
    unreadable("the reference's hvcC record lacks a VPS, SPS or PPS");
  return configuration;
}

}  // namespace clipsalve
