/*
 * Pins down what is made from EXIF fields: display_form turns one field into text by directory,
 * tag and type, field_text gives that text without its outer quotes, gps_position combines the GPS
 * fields, and summarize_exif builds the camera name and field list from a whole record. The
 * helpers fill only the member of ExifValue that goes with the type: bytes for text, rationals or
 * integers for numbers. Expected texts are exact, so a change in number formatting shows up here.
 */
#include "core/analysis/exif_value.h"

#include <gtest/gtest.h>

#include "core/analysis/exif_summary.h"

namespace tovrel {
namespace {

// Stores the bytes as given and adds no terminating NUL; a case that wants one passes it with an
// explicit length, as std::string("Canon\0", 6) does.
ExifValue ascii(std::string text) {
  ExifValue value{.type = ExifType::Ascii};
  value.bytes.assign(text.begin(), text.end());
  return value;
}

ExifValue rationals(ExifType type, std::vector<std::pair<std::int64_t, std::int64_t>> values) {
  return ExifValue{.type = type, .rationals = std::move(values)};
}

ExifValue integers(ExifType type, std::vector<std::int64_t> values) {
  return ExifValue{.type = type, .integers = std::move(values)};
}

constexpr std::uint16_t EXPOSURE_TIME = 0x829A, F_NUMBER = 0x829D, DATE_TAKEN = 0x9003, FOCAL_LENGTH = 0x920A;

TEST(ExifDisplayForm, ByTagAndType) {
  // Exposure times below one second become 1 over the inverted quotient: {10, 1250} gives 1250 /
  // 10 = 125, so 1/125, and {3, 10} gives 1/3.3333333333333335. From one second up the plain
  // quotient is shown, 13 / 10 as 1.3, while a zero numerator keeps the pair, 0/5, since inverting
  // it would divide by zero.
  const struct {
    const char* what;
    // The directory takes part in the choice: 0x9003 is rewritten as a date in Exif, but in
    // Primary the same bytes stay quoted text.
    ExifDirectory directory;
    std::uint16_t tag;
    // Date text is judged by its shape: the first 19 characters count, the two colons of the date
    // become dashes and a tail such as .25 is dropped. Nothing but blanks and colons gives
    // unknown, and text of another shape falls back to the quoted form.
    ExifValue value;
    // Text is split at NULs into separate quoted strings, and quotes, backslashes and bytes
    // outside printable ASCII are escaped, so a newline comes out as \x0a.
    std::string form;
  } cases[] = {
      {"f-number divides", ExifDirectory::Exif, F_NUMBER, rationals(ExifType::Rational, {{28, 10}}), "2.8"},
      {"whole f-number", ExifDirectory::Exif, F_NUMBER, rationals(ExifType::Rational, {{4, 1}}), "4"},
      {"focal length", ExifDirectory::Exif, FOCAL_LENGTH, rationals(ExifType::Rational, {{245, 10}}), "24.5"},
      {"zero denominator", ExifDirectory::Exif, F_NUMBER, rationals(ExifType::Rational, {{1, 0}}), "inf"},
      {"nothing over nothing", ExifDirectory::Exif, F_NUMBER, rationals(ExifType::Rational, {{0, 0}}), "NaN"},
      {"several values", ExifDirectory::Exif, FOCAL_LENGTH, rationals(ExifType::SRational, {{24, 1}, {-7, 2}}), "24, -3.5"},
      {"f-number of another type", ExifDirectory::Exif, F_NUMBER, integers(ExifType::Short, {28}), "28"},
      {"shutter under a second", ExifDirectory::Exif, EXPOSURE_TIME, rationals(ExifType::Rational, {{1, 250}}), "1/250"},
      {"shutter as a fraction", ExifDirectory::Exif, EXPOSURE_TIME, rationals(ExifType::Rational, {{10, 1250}}), "1/125"},
      {"shutter not a whole", ExifDirectory::Exif, EXPOSURE_TIME, rationals(ExifType::Rational, {{3, 10}}), "1/3.3333333333333335"},
      {"long shutter", ExifDirectory::Exif, EXPOSURE_TIME, rationals(ExifType::Rational, {{2, 1}}), "2"},
      {"shutter above a second", ExifDirectory::Exif, EXPOSURE_TIME, rationals(ExifType::Rational, {{13, 10}}), "1.3"},
      {"zero shutter", ExifDirectory::Exif, EXPOSURE_TIME, rationals(ExifType::Rational, {{0, 5}}), "0/5"},
      {"signed shutter", ExifDirectory::Exif, EXPOSURE_TIME, rationals(ExifType::SRational, {{1, 250}}), "1/250"},
      {"date", ExifDirectory::Exif, DATE_TAKEN, ascii(std::string("2024:05:01 10:20:30\0", 20)), "2024-05-01 10:20:30"},
      {"date with a tail", ExifDirectory::Exif, DATE_TAKEN, ascii("2024:05:01 10:20:30.25"), "2024-05-01 10:20:30"},
      {"numbers not range-checked", ExifDirectory::Exif, DATE_TAKEN, ascii("2024:13:41 25:61:99"), "2024-13-41 25:61:99"},
      {"blank date", ExifDirectory::Exif, DATE_TAKEN, ascii(std::string(19, ' ')), "unknown"},
      {"blank date with colons", ExifDirectory::Exif, DATE_TAKEN, ascii("    :  :     :  :  "), "unknown"},
      {"not a date", ExifDirectory::Exif, DATE_TAKEN, ascii("yesterday"), "\"yesterday\""},
      {"date out of the Exif directory", ExifDirectory::Primary, DATE_TAKEN, ascii("2024:05:01 10:20:30"),
       "\"2024:05:01 10:20:30\""},
      {"text", ExifDirectory::Primary, 0x010F, ascii(std::string("Canon\0", 6)), "\"Canon\""},
      {"quotes and backslashes", ExifDirectory::Primary, 0x010F, ascii("a\"b\\c"), "\"a\\\"b\\\\c\""},
      {"bytes outside ASCII", ExifDirectory::Primary, 0x010F, ascii("\xE5\xB2\x9A\n<b>"), "\"\\xe5\\xb2\\x9a\\x0a<b>\""},
      {"several texts", ExifDirectory::Primary, 0x010F, ascii(std::string("one\0two\0", 8)), "\"one\", \"two\""},
      {"shorts", ExifDirectory::Primary, 0x0112, integers(ExifType::Short, {6, 1}), "6, 1"},
      {"signed longs", ExifDirectory::Exif, 0x9204, integers(ExifType::SLong, {-3}), "-3"},
      {"rationals in general", ExifDirectory::Primary, 0x011A, rationals(ExifType::Rational, {{72, 1}, {300, 4}}), "72/1, 300/4"},
      {"undefined", ExifDirectory::Exif, 0x9000, ExifValue{.type = ExifType::Undefined, .bytes = {0x30, 0x32, 0xAB}}, "0x3032ab"},
      {"double", ExifDirectory::Primary, 0xC000, ExifValue{.type = ExifType::Double, .reals = {0.1, 1e21}},
       "0.1, 1000000000000000000000"},
      {"float", ExifDirectory::Primary, 0xC000, ExifValue{.type = ExifType::Float, .reals = {0.1f}}, "0.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_form({c.directory, c.tag, c.value}), c.form) << c.what;
  }
}

TEST(ExifDisplayForm, FieldTextLosesOuterQuotesOnly) {
  EXPECT_EQ(field_text({ExifDirectory::Primary, 0x010F, ascii("Canon")}), "Canon");
  // Every quote at either end goes, not just one: the display form ends in an escaped quote plus
  // the closing one, and stripping both leaves the lone backslash.
  EXPECT_EQ(field_text({ExifDirectory::Primary, 0x010F, ascii(" say \"hi\"")}), " say \\\"hi\\");
  EXPECT_EQ(field_text({ExifDirectory::Primary, 0x010F, ascii(std::string("\0", 1))}), std::nullopt);
  EXPECT_EQ(field_text({ExifDirectory::Primary, 0x010F, ascii("")}), std::nullopt);
}

TEST(ExifTagNames, StandardTagsAndUnknownOnes) {
  EXPECT_EQ(exif_tag_name(ExifDirectory::Exif, F_NUMBER), "F number");
  EXPECT_EQ(exif_tag_name(ExifDirectory::Exif, EXPOSURE_TIME), "Exposure time");
  EXPECT_EQ(exif_tag_name(ExifDirectory::Exif, 0xA434), "Lens model");
  EXPECT_EQ(exif_tag_name(ExifDirectory::Primary, 0x010F), "Manufacturer of image input equipment");
  EXPECT_EQ(exif_tag_name(ExifDirectory::Thumbnail, 0x010F), "Manufacturer of image input equipment");
  EXPECT_EQ(exif_tag_name(ExifDirectory::Gps, 2), "Latitude");
  // The same number means another field in another directory.
  EXPECT_EQ(exif_tag_name(ExifDirectory::Primary, 2), "Tag(0x0002)");
  EXPECT_EQ(exif_tag_name(ExifDirectory::Primary, 0xC62A), "Tag(0xC62A)");
}

// Tags 1 to 6 are latitude reference and latitude, longitude reference and longitude, altitude
// reference and altitude. Leaving out the longitude drops its reference too.
ExifRecord gps_record(bool with_longitude, ExifValue altitude_ref) {
  ExifRecord record;
  record.fields.push_back({ExifDirectory::Gps, 1, ascii("S")});
  record.fields.push_back({ExifDirectory::Gps, 2, rationals(ExifType::Rational, {{31, 1}, {14, 1}, {2400, 100}})});
  if (with_longitude) {
    record.fields.push_back({ExifDirectory::Gps, 3, ascii("W")});
    record.fields.push_back({ExifDirectory::Gps, 4, rationals(ExifType::Rational, {{121, 1}, {30, 1}, {0, 1}})});
  }
  record.fields.push_back({ExifDirectory::Gps, 5, std::move(altitude_ref)});
  record.fields.push_back({ExifDirectory::Gps, 6, rationals(ExifType::Rational, {{17, 2}})});
  return record;
}

TEST(ExifGps, SumsInOrderAndAppliesTheReferences) {
  const std::optional<GpsPosition> gps = gps_position(gps_record(true, integers(ExifType::Byte, {1})));
  ASSERT_TRUE(gps);
  // 31 + 14 / 60 + 24 / 3600 is 31.24, negated for S; the trailing 2 is double rounding, which can
  // change with the order of the additions, and EXPECT_EQ allows no tolerance.
  EXPECT_EQ(gps->latitude, -31.240000000000002);
  EXPECT_EQ(gps->longitude, -121.5);
  EXPECT_EQ(gps->altitude, -8.5);
  // An altitude reference of another type changes nothing.
  EXPECT_EQ(gps_position(gps_record(true, integers(ExifType::Short, {1})))->altitude, 8.5);
  EXPECT_EQ(gps_position(gps_record(false, integers(ExifType::Byte, {1}))), std::nullopt);
}

TEST(ExifSummary, CameraAndFieldList) {
  ExifRecord record;
  record.fields.push_back({ExifDirectory::Primary, 0x010F, ascii("Canon")});
  record.fields.push_back({ExifDirectory::Primary, 0x0110, ascii("Canon EOS R5")});
  record.fields.push_back({ExifDirectory::Thumbnail, 0x010F, ascii("  padded  ")});
  record.fields.push_back({ExifDirectory::Primary, 0x0131, ascii("   ")});
  record.fields.push_back({ExifDirectory::Exif, 0xEEEE, integers(ExifType::Long, {7})});
  const ExifSummary summary = summarize_exif(record);
  // The maker is put before the model even when the model already starts with it; the Thumbnail
  // maker plays no part.
  EXPECT_EQ(summary.camera, "Canon Canon EOS R5");
  EXPECT_EQ(summary.lens, std::nullopt);
  using Pair = std::pair<std::string, std::string>;
  // Fields keep the order of the record and repeated names stay, hence a list of pairs. Outer
  // spaces are trimmed and the field of blanks is left out, so five fields give four entries.
  EXPECT_EQ(summary.raw_exif, (std::vector<Pair>{{"Manufacturer of image input equipment", "Canon"},
                                                 {"Model of image input equipment", "Canon EOS R5"},
                                                 {"Manufacturer of image input equipment", "padded"},
                                                 {"Tag(0xEEEE)", "7"}}));
  record.fields.erase(record.fields.begin() + 1);
  EXPECT_EQ(summarize_exif(record).camera, "Canon");
}

}  // namespace
}  // namespace tovrel
