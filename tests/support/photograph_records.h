// What a sidecar may record of the photograph it was written for, beside a
// picture, and whether the picture takes that sidecar as its own: the rule's
// table, which its own test and the sidecar's read and write go through.
#pragma once

#include <functional>
#include <vector>

#include "rawconverterlib/settings/xmp_sidecar.h"

namespace halvex::testing {

// The photograph of a picture as its sidecar records it: a camera's raw
// file, its raw data coded as that camera codes them, its capture time with
// the sub-seconds the camera gives, its raw data's size.
inline SidecarPhotograph APicture() {
  return {"Halvex Test Scene", "2024:05:01 10:00:00.25", "packed_dng_load_raw", "0123456789abcdef", "400x400"};
}

// The same of a camera that gives no sub-seconds, as every camera of the
// samples (Canon PowerShot G2 and S40, Kodak DC120 and DC50, GoPro).
inline SidecarPhotograph APictureWithoutSubSeconds() {
  SidecarPhotograph picture = APicture();
  picture.time = "2024:05:01 10:00:00";
  return picture;
}

struct RecordCase {
  const char* what;
  SidecarPhotograph recorded;
  bool taken;
  SidecarPhotograph picture = APicture();
};

inline std::vector<RecordCase> RecordCases() {
  const auto with = [](const std::function<void(SidecarPhotograph&)>& change,
                       const SidecarPhotograph& of = APicture()) {
    SidecarPhotograph recorded = of;
    change(recorded);
    return recorded;
  };
  // The DNG converted from the picture's raw file, or of another photograph.
  const auto converted = [&](const std::function<void(SidecarPhotograph&)>& change,
                             const SidecarPhotograph& of = APicture()) {
    return with(
        [&](SidecarPhotograph& r) {
          r.coding = "dng_ljpeg_load_raw";
          r.data = "1111222233334444";
          change(r);
        },
        of);
  };
  const SidecarPhotograph plain = APictureWithoutSubSeconds();
  return {
      {"written for the picture", APicture(), true},
      {"another frame of the same second (a burst)", with([](auto& r) { r.data = "fedcba9876543210"; }), false},
      {"the picture with its capture time shifted by a metadata tool",
       with([](auto& r) { r.time = "2024:05:01 11:00:00.25"; }), true},
      {"the picture with its camera renamed by a metadata tool", with([](auto& r) { r.camera = "Halvex Scene"; }),
       true},
      {"the DNG converted from it", converted([](auto&) {}), true},
      {"the DNG converted from it by a converter that keeps less of the sensor",
       converted([](auto& r) { r.size = "392x396"; }), true},
      {"the DNG converted from it, of a record written before the size was", converted([](auto& r) { r.size.clear(); }),
       true},
      // A metadata tool's change to one of the files since the record was
      // written (`exiftool -AllDates+=1 IMG_0304.dng`, `exiftool -Model=...`):
      // the sub-seconds and the raw data's size stay.
      {"the DNG converted from it, its time shifted an hour",
       converted([](auto& r) { r.time = "2024:05:01 11:00:00.25"; }), true},
      {"the DNG converted from it, its time shifted a second",
       converted([](auto& r) { r.time = "2024:05:01 10:00:01.25"; }), true},
      {"the DNG converted from it, its camera renamed", converted([](auto& r) { r.camera = "Halvex Scene"; }), true},
      {"the DNG converted from it, its time shifted, of a record without a size", converted([](auto& r) {
         r.time = "2024:05:01 11:00:00.25";
         r.size.clear();
       }),
       true},
      {"the DNG of another camera's picture of the same time and another size", converted([](auto& r) {
         r.camera = "Other Camera";
         r.size = "6000x4000";
       }),
       false},
      {"the DNG of another camera's picture of another time", converted([](auto& r) {
         r.camera = "Other Camera";
         r.time = "2024:05:01 10:07:31.25";
       }),
       false},
      {"the DNG of a picture of the camera of another time and size", converted([](auto& r) {
         r.time = "2024:05:01 10:07:31.25";
         r.size = "6000x4000";
       }),
       false},
      {"the DNG converted from another frame of the second",
       converted([](auto& r) { r.time = "2024:05:01 10:00:00.5"; }), false},
      {"the DNG converted from another frame of the second, its time shifted",
       converted([](auto& r) { r.time = "2024:05:01 11:00:00.5"; }), false},
      {"the DNG converted from a frame of a camera that gives no sub-seconds",
       converted([](auto& r) { r.time = "2024:05:01 10:00:00"; }), false},
      // A camera that gives no sub-seconds: the camera and the time decide,
      // both; without them nothing tells another frame of the camera, or
      // another camera's photograph of that second, from a shifted one.
      {"the DNG converted from it, of a camera that gives no sub-seconds", converted([](auto&) {}, plain), true, plain},
      {"the DNG converted from it by a converter that keeps less of the sensor, without sub-seconds",
       converted([](auto& r) { r.size = "392x396"; }, plain), true, plain},
      {"the DNG of another frame of the camera of the same size, a second later, without sub-seconds",
       converted([](auto& r) { r.time = "2024:05:01 10:00:01"; }, plain), false, plain},
      {"the DNG of another frame of the camera of the same size, an hour later, without sub-seconds",
       converted([](auto& r) { r.time = "2024:05:01 11:00:00"; }, plain), false, plain},
      {"the DNG of another frame of the camera of the same size, a day later, without sub-seconds",
       converted([](auto& r) { r.time = "2024:05:02 10:00:00"; }, plain), false, plain},
      {"the DNG of another camera's photograph of the same second and size, without sub-seconds",
       converted([](auto& r) { r.camera = "Other Camera"; }, plain), false, plain},
      {"a DNG's record with sub-seconds, a second later, beside a picture without them",
       converted([](auto& r) { r.time = "2024:05:01 10:00:01.25"; }), false, plain},
      {"nothing (another program's sidecar, or an older one)", SidecarPhotograph{}, true},
  };
}

}  // namespace halvex::testing
