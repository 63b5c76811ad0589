// NAL unit types as the standards name them, ITU-T H.264 Table 7-1 and ITU-T H.265 Table 7-1,
// with the groups of them the readers ask about. Every reader of a unit's type says which one
// it means through these; no bare number stands for a type anywhere else.
#pragma once

namespace clipsalve {

// How many units may come before a picture's first slice in its access unit (delimiter,
// parameter sets, SEI messages): encoders write a handful, a few dozen at the very most. A
// search for a picture reads no further, so another track's bytes that happen to read as a
// long run of such units cost it little.
inline constexpr int maximumLeadingUnits = 64;

// ITU-T H.264, Table 7-1 (the names shortened from the table's content column).
namespace AvcNalUnitType {
inline constexpr int nonIdrSlice = 1;  // coded slice of a non-IDR picture
inline constexpr int idrSlice = 5;     // coded slice of an IDR picture
inline constexpr int sei = 6;
inline constexpr int sequenceParameterSet = 7;
inline constexpr int pictureParameterSet = 8;
inline constexpr int accessUnitDelimiter = 9;
inline constexpr int endOfSequence = 10;
inline constexpr int endOfStream = 11;
inline constexpr int fillerData = 12;
inline constexpr int sequenceParameterSetExtension = 13;
inline constexpr int prefix = 14;  // comes before the slice it belongs to

// The slices this project rebuilds (no data partitioning, no extensions).
constexpr bool isSlice(int type) { return type == nonIdrSlice || type == idrSlice; }
// The types an H.264 stream of pictures carries (no data partitioning, no extensions).
constexpr bool isKnown(int type) {
  return type == nonIdrSlice || (type >= idrSlice && type <= sequenceParameterSetExtension);
}
// The parameter sets a stream repeats in band.
constexpr bool isParameterSet(int type) {
  return type == sequenceParameterSet || type == pictureParameterSet ||
         type == sequenceParameterSetExtension;
}
}  // namespace AvcNalUnitType

// ITU-T H.265, Table 7-1, with the table's own names.
namespace HevcNalUnitType {
inline constexpr int TRAIL_N = 0;
inline constexpr int RADL_N = 6;
inline constexpr int RASL_R = 9;
inline constexpr int RSV_VCL_N14 = 14;
inline constexpr int BLA_W_LP = 16;
inline constexpr int IDR_W_RADL = 19;
inline constexpr int IDR_N_LP = 20;
inline constexpr int CRA_NUT = 21;
inline constexpr int RSV_IRAP_VCL23 = 23;
inline constexpr int VPS_NUT = 32;
inline constexpr int SPS_NUT = 33;
inline constexpr int PPS_NUT = 34;
inline constexpr int AUD_NUT = 35;
inline constexpr int EOS_NUT = 36;
inline constexpr int EOB_NUT = 37;
inline constexpr int FD_NUT = 38;
inline constexpr int PREFIX_SEI_NUT = 39;
inline constexpr int SUFFIX_SEI_NUT = 40;

// The slice segments of the types defined for pictures (the reserved ones aside).
constexpr bool isSlice(int type) {
  return (type >= TRAIL_N && type <= RASL_R) || (type >= BLA_W_LP && type <= CRA_NUT);
}
// Intra random access points, reserved types included (BLA, IDR, CRA: 16 to 23).
constexpr bool isIrap(int type) { return type >= BLA_W_LP && type <= RSV_IRAP_VCL23; }
// The IRAP pictures a decoder can start from: BLA, IDR and CRA.
constexpr bool isRandomAccess(int type) { return type >= BLA_W_LP && type <= CRA_NUT; }
constexpr bool isIdr(int type) { return type == IDR_W_RADL || type == IDR_N_LP; }
// RADL and RASL pictures, which lead their IRAP picture in decoding order.
constexpr bool isLeading(int type) { return type >= RADL_N && type <= RASL_R; }
// Sub-layer non-reference pictures: the even types below RSV_VCL_N14 included.
constexpr bool isSubLayerNonReference(int type) {
  return type <= RSV_VCL_N14 && type % 2 == 0;
}
constexpr bool isParameterSet(int type) { return type >= VPS_NUT && type <= PPS_NUT; }
constexpr bool isSei(int type) { return type == PREFIX_SEI_NUT || type == SUFFIX_SEI_NUT; }
// The types a stream of one layer carries: slices, then parameter sets to SEI.
constexpr bool isKnown(int type) {
  return isSlice(type) || (type >= VPS_NUT && type <= SUFFIX_SEI_NUT);
}
}  // namespace HevcNalUnitType

}  // namespace clipsalve
