#include "platform/sidecar_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/file_faults.h"
#include "support/file_name_cases.h"

namespace halvex::platform {
namespace {

using testing::ScratchFolder;

std::set<std::string> Names(const std::vector<std::filesystem::path>& paths) {
  std::set<std::string> names;
  for (const std::filesystem::path& path : paths) names.insert(path.filename().native());
  return names;
}

void Touch(const std::filesystem::path& path) { std::ofstream(path) << "x"; }

// A card's folder as photographers have them: the camera's raw file beside
// the DNG converted from it, extensions in either case, a JPEG of the same
// shot, another shot whose name differs in case only, names that hold a
// picture's name (a backup, a second dot) and a folder named like a picture.
// The pictures that read photo.xmp are the raw files of its base name,
// whatever the case of their extensions; none of the others.
TEST(SidecarNames, ThePicturesOfASidecarAreTheRawFilesOfItsBaseNameInAnyCase) {
  ScratchFolder folder;
  for (const char* name : {"photo.CRW", "photo.DNG", "photo.jpg", "photo.xmp", "Photo.dng", "photo.dng.bak", "photo",
                           "photo.tar.dng", "photo2.nef", "photo.Cr2"})
    Touch(folder / name);
  std::filesystem::create_directories(folder / "photo.nef");
  EXPECT_EQ(Names(PicturesOfSidecar(folder / "photo.xmp")),
            (std::set<std::string>{"photo.CRW", "photo.DNG", "photo.Cr2"}));
  // The photo.CRW deleted: the DNG and the CR2 still read the sidecar.
  std::filesystem::remove(folder / "photo.CRW");
  std::filesystem::remove(folder / "photo.Cr2");
  EXPECT_EQ(Names(PicturesOfSidecar(folder / "photo.xmp")), (std::set<std::string>{"photo.DNG"}));
  std::filesystem::remove(folder / "photo.DNG");
  EXPECT_TRUE(PicturesOfSidecar(folder / "photo.xmp").empty());
  // A sidecar of its own spelling names its pictures alike.
  Touch(folder / "Photo.XMP");
  EXPECT_EQ(Names(PicturesOfSidecar(folder / "Photo.XMP")), (std::set<std::string>{"Photo.dng"}));
  EXPECT_TRUE(PicturesOfSidecar(folder / "missing" / "photo.xmp").empty());
}

// The sidecar a picture reads and writes: one another program wrote as
// "photo.XMP" is the picture's (a new one would leave it unread); "xmp"
// comes first when both are there; a folder under the name is no sidecar.
// Names as photographers write them keep every byte.
TEST(SidecarNames, APicturesSidecarIsTheFileOfItsBaseNameWithXmpInAnyCase) {
  ScratchFolder folder;
  const std::filesystem::path picture = folder / "photo.CR2";
  EXPECT_EQ(SidecarPathFor(picture), folder / "photo.xmp");
  Touch(folder / "photo.XMP");
  EXPECT_EQ(SidecarPathFor(picture), folder / "photo.XMP");
  Touch(folder / "photo.Xmp");
  EXPECT_EQ(SidecarPathFor(picture), folder / "photo.XMP");
  Touch(folder / "photo.xmp");
  EXPECT_EQ(SidecarPathFor(picture), folder / "photo.xmp");
  std::filesystem::create_directories(folder / "shot.xMp");
  EXPECT_EQ(SidecarPathFor(folder / "shot.nef"), folder / "shot.xmp");
  Touch(folder / "shot.xmP");
  EXPECT_EQ(SidecarPathFor(folder / "shot.nef"), folder / "shot.xmP");

  EXPECT_EQ(SidecarPathFor("/a.b/photo"), std::filesystem::path("/a.b/photo.xmp"));
  EXPECT_EQ(SidecarPathFor("photo.tar.CR2"), std::filesystem::path("photo.tar.xmp"));
  for (const test_support::NameCase& c : test_support::PhotographerNames()) {
    const std::filesystem::path image = "/photos/" + c.folder + "/" + c.base + ".NEF";
    EXPECT_EQ(SidecarPathFor(image).native(), "/photos/" + c.folder + "/" + c.base + ".xmp") << c.title;
  }
}

}  // namespace
}  // namespace halvex::platform
