/*
 * Turns a parsed EXIF record into what the information panel shows. summarize_exif fills the whole
 * summary: the single settings come as display texts through exif_field_text, the position through
 * gps_position and the full list through list_exif_fields. The texts arrive formatted by
 * field_text, while the GPS numbers are computed here from the stored rationals. Nothing is kept
 * between calls, and a missing field leaves its part of the summary empty.
 */
#include "core/analysis/exif_summary.h"

#include <fmt/format.h>

namespace tovrel {
namespace {

// MAKE and MODEL are looked up in the Primary directory, the other tags of this group in the Exif
// directory. A tag number alone does not identify a field, so the two must match.
constexpr std::uint16_t MAKE = 0x010F;
constexpr std::uint16_t MODEL = 0x0110;
constexpr std::uint16_t LENS_MODEL = 0xA434;
constexpr std::uint16_t F_NUMBER = 0x829D;
constexpr std::uint16_t EXPOSURE_TIME = 0x829A;
constexpr std::uint16_t SENSITIVITY = 0x8827;
constexpr std::uint16_t FOCAL_LENGTH = 0x920A;
constexpr std::uint16_t DATE_TIME_ORIGINAL = 0x9003;

// EXIF 2.32 section 4.6.6, the GPS directory.
constexpr std::uint16_t GPS_LATITUDE_REF = 1;
constexpr std::uint16_t GPS_LATITUDE = 2;
constexpr std::uint16_t GPS_LONGITUDE_REF = 3;
constexpr std::uint16_t GPS_LONGITUDE = 4;
constexpr std::uint16_t GPS_ALTITUDE_REF = 5;
constexpr std::uint16_t GPS_ALTITUDE = 6;

// The casts come before the division so that the fraction survives: 28/10 gives 2.8. A zero
// denominator yields an infinity or NaN, which the callers here pass on.
double ratio(const std::pair<std::int64_t, std::int64_t>& r) {
  return static_cast<double>(r.first) / static_cast<double>(r.second);
}

// Degrees, minutes and seconds as one number without a sign: 48/1, 30/1, 36/1 gives 30/60 + 48 =
// 48.5, plus 36/3600 = 48.51. gps_position adds the sign.
std::optional<double> degrees(const ExifRecord& exif, std::uint16_t tag) {
  const ExifField* field = exif.find(ExifDirectory::Gps, tag);
  if (!field || field->value.type != ExifType::Rational || field->value.rationals.size() < 3) return std::nullopt;
  const auto& parts = field->value.rationals;
  return (ratio(parts[1]) / 60 + ratio(parts[0])) + ratio(parts[2]) / 3600;
}

bool reference_is(const ExifRecord& exif, std::uint16_t tag, char negative) {
  const ExifField* field = exif.find(ExifDirectory::Gps, tag);
  if (!field || field->value.type != ExifType::Ascii) return false;
  // ascii_strings returns at least one text even for no bytes, so front() has an element; that
  // text may be empty, hence the next check.
  const std::string first = ascii_strings(field->value.bytes).front();
  return !first.empty() && first.front() == negative;
}

std::optional<double> altitude(const ExifRecord& exif) {
  const ExifField* field = exif.find(ExifDirectory::Gps, GPS_ALTITUDE);
  if (!field || field->value.type != ExifType::Rational || field->value.rationals.empty()) return std::nullopt;
  const double metres = ratio(field->value.rationals.front());
  const ExifField* below = exif.find(ExifDirectory::Gps, GPS_ALTITUDE_REF);
  // A missing reference, another type or a value other than 1 leaves the altitude's sign as it is.
  const bool is_below_sea = below && below->value.type == ExifType::Byte && !below->value.integers.empty() &&
                            below->value.integers.front() == 1;
  return is_below_sea ? -metres : metres;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The display forms are ASCII (every other byte is escaped), so ASCII white space is all there is.
std::string trimmed(const std::string& text) {
  std::size_t first = 0, last = text.size();
  while (first < last && is_space(text[first])) ++first;
  while (last > first && is_space(text[last - 1])) --last;
  return text.substr(first, last - first);
}

}  // namespace

std::optional<std::string> exif_field_text(const ExifRecord& exif, std::uint16_t tag, ExifDirectory directory) {
  const ExifField* field = exif.find(directory, tag);
  if (!field) return std::nullopt;
  return field_text(*field);
}

std::vector<std::pair<std::string, std::string>> list_exif_fields(const ExifRecord& exif) {
  std::vector<std::pair<std::string, std::string>> list;
  for (const ExifField& field : exif.fields) {
    const std::optional<std::string> text = field_text(field);
    if (!text) continue;
    std::string value = trimmed(*text);
    // Tested after trimming, because a field of blanks alone leaves field_text as blanks and is
    // dropped only here.
    if (value.empty()) continue;
    list.emplace_back(exif_tag_name(field.directory, field.tag), std::move(value));
  }
  return list;
}

std::optional<GpsPosition> gps_position(const ExifRecord& exif) {
  std::optional<double> latitude = degrees(exif, GPS_LATITUDE);
  std::optional<double> longitude = degrees(exif, GPS_LONGITUDE);
  if (!latitude || !longitude) return std::nullopt;
  // South and west become negative, so 33.5 with reference S is -33.5. Without a readable
  // reference the value stays positive.
  if (reference_is(exif, GPS_LATITUDE_REF, 'S')) *latitude = -*latitude;
  if (reference_is(exif, GPS_LONGITUDE_REF, 'W')) *longitude = -*longitude;
  return GpsPosition{*latitude, *longitude, altitude(exif)};
}

ExifSummary summarize_exif(const ExifRecord& exif) {
  const auto text = [&](std::uint16_t tag, ExifDirectory directory) { return exif_field_text(exif, tag, directory); };
  ExifSummary summary;
  const std::optional<std::string> make = text(MAKE, ExifDirectory::Primary);
  const std::optional<std::string> model = text(MODEL, ExifDirectory::Primary);
  if (make && model) {
    summary.camera = fmt::format("{} {}", *make, *model);
  } else {
    // With one of the two present it stands alone; with neither, model is empty and so is camera.
    summary.camera = make ? make : model;
  }
  summary.lens = text(LENS_MODEL, ExifDirectory::Exif);
  summary.aperture = text(F_NUMBER, ExifDirectory::Exif);
  summary.shutter = text(EXPOSURE_TIME, ExifDirectory::Exif);
  summary.iso = text(SENSITIVITY, ExifDirectory::Exif);
  summary.focal_length = text(FOCAL_LENGTH, ExifDirectory::Exif);
  summary.taken_at = text(DATE_TIME_ORIGINAL, ExifDirectory::Exif);
  summary.gps = gps_position(exif);
  summary.raw_exif = list_exif_fields(exif);
  return summary;
}

}  // namespace tovrel
