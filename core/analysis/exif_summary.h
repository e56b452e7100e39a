// What the information panel shows of a picture's EXIF: the camera settings, the GPS position and
// every field as a (name, value) pair of display texts.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis/exif_reader.h"

namespace tovrel {

struct GpsPosition {
  double latitude = 0;
  double longitude = 0;
  std::optional<double> altitude;
  bool operator==(const GpsPosition&) const = default;
};

struct ExifSummary {
  std::optional<std::string> camera;
  std::optional<std::string> lens;
  std::optional<std::string> aperture;
  std::optional<std::string> shutter;
  std::optional<std::string> iso;
  std::optional<std::string> focal_length;
  std::optional<std::string> taken_at;
  std::optional<GpsPosition> gps;
  std::vector<std::pair<std::string, std::string>> raw_exif;
};

// The field of the primary image in its display form without surrounding quotes; none when missing or empty.
std::optional<std::string> exif_field_text(const ExifRecord& exif, std::uint16_t tag, ExifDirectory directory);

// Every field with a non-empty value, in the reader's order, its value also trimmed of white space.
std::vector<std::pair<std::string, std::string>> list_exif_fields(const ExifRecord& exif);

// None without a latitude and a longitude of three unsigned rationals each.
std::optional<GpsPosition> gps_position(const ExifRecord& exif);

ExifSummary summarize_exif(const ExifRecord& exif);

}  // namespace tovrel
