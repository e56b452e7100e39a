// EXIF field values as the file stores them, apart from the library that read them, and the display
// forms the information panel shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrel {

// The field types of TIFF 6.0 section 2 and EXIF 2.32 section 4.6.2.
enum class ExifType : std::uint8_t { Byte, Ascii, Short, Long, Rational, SByte, Undefined, SShort, SLong, SRational, Float, Double };

// Which directory of the primary image a field is looked up in; the thumbnail's (IFD1) and the
// interoperability directory only appear in the full field list.
enum class ExifDirectory : std::uint8_t { Primary, Exif, Gps, Interop, Thumbnail };

struct ExifValue {
  ExifType type = ExifType::Undefined;
  std::vector<std::uint8_t> bytes{};                            // Ascii and Undefined
  std::vector<std::int64_t> integers{};                         // Byte, Short, Long and the signed kinds
  std::vector<std::pair<std::int64_t, std::int64_t>> rationals{};  // numerator, denominator
  std::vector<double> reals{};                                  // Float and Double
};

struct ExifField {
  ExifDirectory directory = ExifDirectory::Primary;
  std::uint16_t tag = 0;
  ExifValue value;
};

// The texts of an Ascii value: NUL ends each one, and a final NUL opens no empty text.
std::vector<std::string> ascii_strings(const std::vector<std::uint8_t>& bytes);

// The shortest decimal that reads back to the same double, never with an exponent, without ".0":
// 2.8, 4, 0.30000000000000004, inf, -inf, NaN.
std::string shortest_decimal(double value);

// The general form by type: numbers joined by ", ", rationals as n/d, Undefined as 0x and hex
// bytes, texts quoted with escapes.
std::string general_form(const ExifValue& value);

// The display form of one field: the general form, except for FNumber, FocalLength, ExposureTime
// and DateTimeOriginal of the Exif directory.
std::string display_form(const ExifField& field);

// The display form without double quotes at either end; none when that leaves nothing.
std::optional<std::string> field_text(const ExifField& field);

// The field's name for the full list: the standard tag's description, else "Tag(0xC62A)".
std::string exif_tag_name(ExifDirectory directory, std::uint16_t tag);

}  // namespace tovrel
