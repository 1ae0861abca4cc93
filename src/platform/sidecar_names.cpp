/*
 * Links pictures and sidecars by name alone, in both directions, asking the disk anew on each call
 * and keeping no state. From a picture it tries the spellings of the sidecar extension in a fixed
 * order and takes the first file found. From a sidecar it scans the folder and keeps the names
 * with the same stem and a raw extension. Both directions pass over folders with such names.
 */
#include "platform/sidecar_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string>

#include "platform/text.h"

namespace halvex::platform {

namespace {

constexpr char kSidecarExtension[] = "xmp";

// A name there that is not a folder (a link to a file counts).
bool FileThere(const std::filesystem::path& path) {
  // stat follows links, so a link whose target is gone counts as not there.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The extension's spellings in ASCII case: all lower case first, then all
// upper case, then the mixed ones.
std::vector<std::string> CaseSpellings(const std::string& lower) {
  // One bit per letter, set for upper case: "xmp" gives all = 7 and the mask order 0, 7, 1 to 6,
  // so "xmp", "XMP", "Xmp", "xMp" and so on, eight in all.
  const size_t all = (size_t(1) << lower.size()) - 1;
  std::vector<size_t> masks = {0, all};
  for (size_t bits = 1; bits < all; ++bits) masks.push_back(bits);
  std::vector<std::string> spellings;
  for (const size_t bits : masks) {
    std::string spelling = lower;
    // The shift in case holds for the letters a to z only; a digit in the extension would turn
    // into another character.
    for (size_t i = 0; i < lower.size(); ++i)
      if (bits & (size_t(1) << i)) spelling[i] = char(spelling[i] - 'a' + 'A');
    spellings.push_back(spelling);
  }
  return spellings;
}

}  // namespace

std::filesystem::path SidecarPathFor(const std::filesystem::path& picture) {
  std::filesystem::path sidecar = picture;
  for (const std::string& spelling : CaseSpellings(kSidecarExtension)) {
    sidecar.replace_extension(spelling);
    if (FileThere(sidecar)) return sidecar;
  }
  // The loop leaves its last mixed spelling in the path, so the plain one is put back for a
  // sidecar yet to be written.
  sidecar.replace_extension(kSidecarExtension);
  return sidecar;
}

std::vector<std::filesystem::path> PicturesOfSidecar(const std::filesystem::path& sidecar) {
  std::vector<std::filesystem::path> pictures;
  const std::filesystem::path folder = sidecar.parent_path();
  const std::string stem = sidecar.stem().native();
  // A bare file name has an empty parent, which opendir would refuse; "." stands for it.
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return pictures;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // The length test comes first: it keeps the index of the dot inside the name and demands at
    // least one character after it. With the stem "photo", "photo.dng" passes, while "photo2.dng"
    // and "photo." do not.
    if (name.size() <= stem.size() + 1 || name.substr(0, stem.size()) != stem || name[stem.size()] != '.') continue;
    if (!is_raw_extension(name.substr(stem.size() + 1))) continue;
    const std::filesystem::path picture = folder / std::string(name);
    if (FileThere(picture)) pictures.push_back(picture);
  }
  ::closedir(dir);
  return pictures;
}

}  // namespace halvex::platform
