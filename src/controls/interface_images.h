// The interface images of the data folder and the size each one's layout
// needs, with the start-up check that they are all there.
#pragma once

#include <span>
#include <string>

namespace halvex {

struct InterfaceImage {
  const char* fileName;
  int width;  // at an interface scale of 1
  int height;
};

// Every bitmap, picture, cursor and icon the program loads from the data
// folder.
std::span<const InterfaceImage> InterfaceImages();

// Reads an image file's size; false when it is missing or unreadable.
bool ReadImageSize(const std::string& path, int* width, int* height);

// Reads every interface image in `dataFolder`; throws InterfaceImageError
// naming the first one that is missing, unreadable or of another size.
void CheckInterfaceImages(const std::string& dataFolder);

}  // namespace halvex
