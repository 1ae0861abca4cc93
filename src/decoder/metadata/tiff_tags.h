// TIFF, TIFF/EP, EXIF and DNG tag numbers by their standard names, and the
// makers' own tags of the main directories by what the readers take from them.
// Shared by the directory readers and the writers of EXIF data.
#pragma once

#include <cstdint>

namespace halvex::tiff_tag {

// --- TIFF and TIFF/EP ---
inline constexpr uint16_t kNewSubfileType = 254;
inline constexpr uint16_t kImageWidth = 256;
inline constexpr uint16_t kImageLength = 257;
// Holds one value per sample, so an RGB image stores three, not one total.
inline constexpr uint16_t kBitsPerSample = 258;
inline constexpr uint16_t kCompression = 259;
inline constexpr uint16_t kPhotometricInterpretation = 262;
inline constexpr uint16_t kImageDescription = 270;
inline constexpr uint16_t kMake = 271;
inline constexpr uint16_t kModel = 272;
// Runs parallel to kStripByteCounts, one entry per strip. The last strip may be short: 3000 rows
// at 64 rows per strip give 47 strips, the last with 56 rows.
inline constexpr uint16_t kStripOffsets = 273;
inline constexpr uint16_t kOrientation = 274;
inline constexpr uint16_t kSamplesPerPixel = 277;
inline constexpr uint16_t kRowsPerStrip = 278;
inline constexpr uint16_t kStripByteCounts = 279;
inline constexpr uint16_t kMinSampleValue = 280;
inline constexpr uint16_t kXResolution = 282;
inline constexpr uint16_t kYResolution = 283;
inline constexpr uint16_t kPlanarConfiguration = 284;
inline constexpr uint16_t kGrayResponseCurve = 291;
inline constexpr uint16_t kResolutionUnit = 296;
inline constexpr uint16_t kSoftware = 305;
inline constexpr uint16_t kDateTime = 306;
inline constexpr uint16_t kArtist = 315;
// Tiles at the right and bottom edges are stored at full size, so counts round up: 4000 by 3000 in
// 256-pixel tiles is 16 by 12, or 192 offsets.
inline constexpr uint16_t kTileWidth = 322;
inline constexpr uint16_t kTileLength = 323;
inline constexpr uint16_t kTileOffsets = 324;
inline constexpr uint16_t kTileByteCounts = 325;
// Values are file offsets of child directories, and there may be several, so a reader has to
// follow each one.
inline constexpr uint16_t kSubIfds = 330;
inline constexpr uint16_t kSampleFormat = 339;
// An offset that needs the length in the next tag to bound the embedded JPEG stream.
inline constexpr uint16_t kJpegInterchangeFormat = 513;
inline constexpr uint16_t kJpegInterchangeFormatLength = 514;
inline constexpr uint16_t kYCbCrPositioning = 531;
// Rows come first, then columns. They give kCfaPattern its shape: 2 by 2 means four colour bytes,
// in row order.
inline constexpr uint16_t kCfaRepeatPatternDim = 33421;
inline constexpr uint16_t kCfaPattern = 33422;
inline constexpr uint16_t kExposureTime = 33434;
inline constexpr uint16_t kFNumber = 33437;
// The value is the offset of another directory, not data, so following it counts as one more level
// of nesting.
inline constexpr uint16_t kExifIfd = 34665;
inline constexpr uint16_t kInterColorProfile = 34675;
// Also a directory offset. GPS tags are numbered from 0 and so overlap the low makers' numbers
// below; a number means something only together with the directory it was found in.
inline constexpr uint16_t kGpsInfo = 34853;
inline constexpr uint16_t kCompressedBitsPerPixel = 37122;
inline constexpr uint16_t kFocalLength = 37386;
inline constexpr uint16_t kImageNumber = 37393;

// --- EXIF ---
inline constexpr uint16_t kIsoSpeedRatings = 34855;
inline constexpr uint16_t kDateTimeOriginal = 36867;
inline constexpr uint16_t kDateTimeDigitized = 36868;
// Logarithmic, unlike kExposureTime: the time is 2 to the power of minus the value, so 7 means
// 1/128 second.
inline constexpr uint16_t kShutterSpeedValue = 37377;
// The f-number is 2 to the power of half the value, so 6 means f/8, where kFNumber holds 8
// directly.
inline constexpr uint16_t kApertureValue = 37378;
inline constexpr uint16_t kFlash = 37385;
inline constexpr uint16_t kMakerNote = 37500;
inline constexpr uint16_t kPixelXDimension = 40962;
inline constexpr uint16_t kPixelYDimension = 40963;
inline constexpr uint16_t kInteroperabilityIfd = 40965;
// Carries its own repeat dimensions ahead of the colour bytes, so a reader of kCfaPattern can't be
// reused for it unchanged.
inline constexpr uint16_t kExifCfaPattern = 41730;
inline constexpr uint16_t kGainControl = 41991;

// --- DNG ---
inline constexpr uint16_t kDngVersion = 50706;
inline constexpr uint16_t kUniqueCameraModel = 50708;
inline constexpr uint16_t kCfaPlaneColor = 50710;
inline constexpr uint16_t kCfaLayout = 50711;
// Maps stored sample values to linear ones, and applies before black is subtracted.
inline constexpr uint16_t kLinearizationTable = 50712;
inline constexpr uint16_t kBlackLevelRepeatDim = 50713;
// Holds repeat rows times repeat columns times samples per pixel values; a 2 by 2 repeat with one
// sample gives four.
inline constexpr uint16_t kBlackLevel = 50714;
// One correction per column of the active area, added to the repeating black level; the next tag
// does the same per row.
inline constexpr uint16_t kBlackLevelDeltaH = 50715;
inline constexpr uint16_t kBlackLevelDeltaV = 50716;
inline constexpr uint16_t kWhiteLevel = 50717;
inline constexpr uint16_t kDefaultScale = 50718;
// Counted from the corner of kActiveArea, not of the stored image, with the horizontal value
// first.
inline constexpr uint16_t kDefaultCropOrigin = 50719;
inline constexpr uint16_t kDefaultCropSize = 50720;
// Converts XYZ to camera colour, so going from camera to XYZ needs the inverse.
inline constexpr uint16_t kColorMatrix1 = 50721;
inline constexpr uint16_t kColorMatrix2 = 50722;
inline constexpr uint16_t kCameraCalibration1 = 50723;
inline constexpr uint16_t kCameraCalibration2 = 50724;
inline constexpr uint16_t kAnalogBalance = 50727;
// The camera's reading of a neutral object, so white balance gains are its reciprocals: 0.5 in red
// means a red gain of 2.
inline constexpr uint16_t kAsShotNeutral = 50728;
inline constexpr uint16_t kAsShotWhiteXy = 50729;
inline constexpr uint16_t kBaselineExposure = 50730;
inline constexpr uint16_t kDngPrivateData = 50740;
// Ordered top, left, bottom, right, so the height is the third value minus the first.
inline constexpr uint16_t kActiveArea = 50829;
inline constexpr uint16_t kMaskedAreas = 50830;
inline constexpr uint16_t kAsShotIccProfile = 50831;
// Hue, saturation and value divisions. Each table entry has three floats, so 90 by 30 by 1 needs
// 8100 floats.
inline constexpr uint16_t kProfileHueSatMapDims = 50937;
inline constexpr uint16_t kProfileHueSatMapData1 = 50938;
inline constexpr uint16_t kProfileHueSatMapData2 = 50939;
// Opcode data is big-endian whatever byte order the file itself uses.
inline constexpr uint16_t kOpcodeList2 = 51009;

// --- makers' tags of the main directories ---
inline constexpr uint16_t kMakerRawWidth = 2;
inline constexpr uint16_t kMakerRawHeight = 3;
inline constexpr uint16_t kMakerImageWidth = 5;
inline constexpr uint16_t kMakerImageHeight = 6;
inline constexpr uint16_t kMakerWidthAddition = 7;
inline constexpr uint16_t kMakerFilterCode = 9;
inline constexpr uint16_t kMakerProcessingSoftware = 11;
inline constexpr uint16_t kMakerRedBalance = 17;
inline constexpr uint16_t kMakerBlueBalance = 18;
inline constexpr uint16_t kMakerIso = 23;
// Three tags in a row, red, green and blue.
inline constexpr uint16_t kMakerBlackLevelRed = 28;
inline constexpr uint16_t kMakerBlackLevelGreen = 29;
inline constexpr uint16_t kMakerBlackLevelBlue = 30;
// Consecutive like the black levels, so the tag minus this one gives the channel: 38 - 36 = 2,
// blue. Tag 39 is outside the run.
inline constexpr uint16_t kMakerWhiteBalanceRed = 36;
inline constexpr uint16_t kMakerWhiteBalanceGreen = 37;
inline constexpr uint16_t kMakerWhiteBalanceBlue = 38;
inline constexpr uint16_t kMakerWhiteBalanceBlock = 39;
inline constexpr uint16_t kMakerEmbeddedJpeg = 46;
inline constexpr uint16_t kMakerSarnoff = 400;
inline constexpr uint16_t kMakerToneCurve = 28688;
inline constexpr uint16_t kMakerPrivateDirectoryOffset = 29184;
inline constexpr uint16_t kMakerPrivateDirectoryLength = 29185;
inline constexpr uint16_t kMakerPrivateDirectoryKey = 29217;
inline constexpr uint16_t kMakerMinoltaBlock = 29264;
inline constexpr uint16_t kMakerWhiteBalanceGrbg = 29443;
inline constexpr uint16_t kMakerWhiteBalanceSwapped = 29459;
inline constexpr uint16_t kMakerSecondModelText = 33405;
inline constexpr uint16_t kMakerKodakDirectory = 33424;
inline constexpr uint16_t kMakerLeaf = 34303;
inline constexpr uint16_t kMakerLeafWhiteBalance = 34306;
inline constexpr uint16_t kMakerLeafMatrixText = 34307;
inline constexpr uint16_t kMakerLeafMetadata = 34310;
inline constexpr uint16_t kMakerColorMatrix = 37400;
// Lies numerically among the EXIF tags above, so testing for a numeric range can't separate
// makers' tags from standard ones.
inline constexpr uint16_t kMakerSamsungStripOffset = 40976;
inline constexpr uint16_t kMakerImaconHeader = 46274;
inline constexpr uint16_t kMakerImaconData = 46275;
inline constexpr uint16_t kMakerImaconHeaderAlso = 46279;
inline constexpr uint16_t kMakerNeutralText = 50454;
inline constexpr uint16_t kMakerNeutralTextAlso = 50455;
inline constexpr uint16_t kMakerHasselblad = 50458;
inline constexpr uint16_t kMakerEmbeddedTiff = 50459;
// Falls between the DNG numbers kDngPrivateData and kActiveArea.
inline constexpr uint16_t kMakerSliceLayout = 50752;
inline constexpr uint16_t kMakerSubDirectory = 61440;
inline constexpr uint16_t kMakerFrameWidth = 61441;
inline constexpr uint16_t kMakerFrameHeight = 61442;
inline constexpr uint16_t kMakerFrameBits = 61443;
inline constexpr uint16_t kMakerPackingFlag = 61446;
inline constexpr uint16_t kMakerFrameDataOffset = 61447;
inline constexpr uint16_t kMakerFrameDataLength = 61448;
inline constexpr uint16_t kMakerBlackLevelBlock = 61450;
inline constexpr uint16_t kMakerWhiteBalanceGrb = 61454;
inline constexpr uint16_t kMakerRawHeader = 64772;
inline constexpr uint16_t kMakerCfaPattern = 64777;
inline constexpr uint16_t kMakerKodakDirectoryAlso = 65024;
inline constexpr uint16_t kMakerSecondModelTextAlso = 65026;

}  // namespace halvex::tiff_tag
