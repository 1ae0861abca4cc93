// Which files belong together as pictures and their sidecar: the one place
// that answers it, for the sidecar's read and write, the deletion of a
// picture and the following of a picture another program renamed.
//
// A picture's sidecar is its name with the extension replaced by "xmp", so
// every picture of one base name in a folder reads the same sidecar: the
// photo.CRW from the camera and the photo.DNG converted from it share
// photo.xmp. Extensions are compared without regard to ASCII case (cameras,
// card readers and other programs write "CR2", "cr2" and "XMP" alike); the
// base name is compared byte for byte.
#pragma once

#include <filesystem>
#include <vector>

namespace halvex::platform {

// The sidecar the picture reads and writes: the file beside it with its base
// name and the extension "xmp" in any case when one is there ("xmp" itself
// first), else that name with ".xmp".
std::filesystem::path SidecarPathFor(const std::filesystem::path& picture);

// The pictures that read the sidecar: the files beside it whose names are its
// base name with a raw extension in any case, in no particular order.
std::vector<std::filesystem::path> PicturesOfSidecar(const std::filesystem::path& sidecar);

}  // namespace halvex::platform
