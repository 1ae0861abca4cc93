// Writes the working-space profile "AdobeRGB1998.icc" of the data folder:
// a matrix-shaper RGB profile built with Little CMS from the published
// Adobe RGB (1998) colorimetry: D65 white, the three primaries and a pure
// power-law transfer curve of exponent 563/256.
//
//   halvex-adobe-rgb-profile OUTPUT.icc
#include <lcms2.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.icc\n", argv[0]);
    return 2;
  }
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {
      {0.6400, 0.3300, 1.0},
      {0.2100, 0.7100, 1.0},
      {0.1500, 0.0600, 1.0},
  };
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
  if (!gamma) {
    std::fprintf(stderr, "could not build the transfer curve\n");
    return 1;
  }
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  if (!profile) {
    std::fprintf(stderr, "could not build the profile\n");
    return 1;
  }
  cmsMLU* description = cmsMLUalloc(nullptr, 1);
  cmsMLU* copyright = cmsMLUalloc(nullptr, 1);
  bool ok = description && copyright && cmsMLUsetASCII(description, "en", "US", "Compatible with Adobe RGB (1998)") &&
            cmsMLUsetASCII(copyright, "en", "US", "No copyright, use freely") &&
            cmsWriteTag(profile, cmsSigProfileDescriptionTag, description) &&
            cmsWriteTag(profile, cmsSigCopyrightTag, copyright);
  if (description) cmsMLUfree(description);
  if (copyright) cmsMLUfree(copyright);
  cmsUInt32Number size = 0;
  ok = ok && cmsSaveProfileToMem(profile, nullptr, &size) && size > 128;
  std::vector<unsigned char> bytes(ok ? size : 0);
  ok = ok && cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  if (ok) {
    // A fixed creation date (bytes 24 to 35, six big-endian 16-bit fields)
    // keeps the generated file identical from run to run.
    const unsigned short date[6] = {2026, 1, 1, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
      bytes[24 + 2 * i] = static_cast<unsigned char>(date[i] >> 8);
      bytes[25 + 2 * i] = static_cast<unsigned char>(date[i] & 0xFF);
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    ok = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (out) ok = (std::fclose(out) == 0) && ok;
  }
  if (!ok) {
    std::fprintf(stderr, "could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
