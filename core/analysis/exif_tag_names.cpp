// The names of the standard fields, after their descriptions in TIFF 6.0 (the image directories),
// EXIF 2.32 section 4.6 (the Exif, GPS and interoperability directories) and TIFF/EP.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "core/analysis/exif_value.h"

namespace tovrel {
namespace {

// One row of a name table. The name is a view of a string literal, which lives as long as the
// program, so the tables can be constexpr and own no memory.
struct TagName {
  std::uint16_t tag;
  std::string_view name;
};

// Sorted by tag, for the binary search.
constexpr std::array IMAGE_TAGS = std::to_array<TagName>({
    {0x00FE, "New subfile type"},
    {0x00FF, "Subfile type"},
    {0x0100, "Image width"},
    {0x0101, "Image height"},
    {0x0102, "Number of bits per component"},
    {0x0103, "Compression scheme"},
    {0x0106, "Pixel composition"},
    {0x010E, "Image title"},
    {0x010F, "Manufacturer of image input equipment"},
    {0x0110, "Model of image input equipment"},
    {0x0111, "Image data location"},
    {0x0112, "Orientation of image"},
    {0x0115, "Number of components"},
    {0x0116, "Number of rows per strip"},
    {0x0117, "Bytes per compressed strip"},
    {0x011A, "Image resolution in width direction"},
    {0x011B, "Image resolution in height direction"},
    {0x011C, "Image data arrangement"},
    {0x0128, "Unit of X and Y resolution"},
    {0x012D, "Transfer function"},
    {0x0131, "Software used"},
    {0x0132, "File change date and time"},
    {0x013B, "Person who created the image"},
    {0x013E, "White point chromaticity"},
    {0x013F, "Chromaticities of primaries"},
    {0x014A, "Sub-image directories"},
    {0x0201, "Offset to JPEG SOI"},
    {0x0202, "Bytes of JPEG data"},
    {0x0211, "Color space transformation matrix coefficients"},
    {0x0212, "Subsampling ratio of Y to C"},
    {0x0213, "Y and C positioning"},
    {0x0214, "Pair of black and white reference values"},
    {0x02BC, "XMP metadata"},
    {0x8298, "Copyright holder"},
    {0x8769, "Exif IFD pointer"},
    {0x8825, "GPS Info IFD pointer"},
    {0x9216, "TIFF/EP standard ID"},
    {0xC612, "DNG version"},
    {0xC613, "DNG backward version"},
    {0xC614, "Unique camera model"},
});

// Fields of the Exif directory. The rows must stay in strictly ascending tag order, because
// find_tag halves the table by tag and could miss a row out of place; the static_assert below
// stops the build in that case.
constexpr std::array EXIF_TAGS = std::to_array<TagName>({
    {0x829A, "Exposure time"},
    {0x829D, "F number"},
    {0x8822, "Exposure program"},
    {0x8824, "Spectral sensitivity"},
    {0x8827, "Photographic sensitivity"},
    {0x8828, "Optoelectric conversion factor"},
    {0x8830, "Sensitivity type"},
    {0x8831, "Standard output sensitivity"},
    {0x8832, "Recommended exposure index"},
    {0x8833, "ISO speed"},
    {0x9000, "Exif version"},
    {0x9003, "Date and time of original data generation"},
    {0x9004, "Date and time of digital data generation"},
    {0x9010, "Offset data of DateTime"},
    {0x9011, "Offset data of DateTimeOriginal"},
    {0x9012, "Offset data of DateTimeDigitized"},
    {0x9101, "Meaning of each component"},
    {0x9102, "Image compression mode"},
    {0x9201, "Shutter speed"},
    {0x9202, "Aperture"},
    {0x9203, "Brightness"},
    {0x9204, "Exposure bias"},
    {0x9205, "Maximum lens aperture"},
    {0x9206, "Subject distance"},
    {0x9207, "Metering mode"},
    {0x9208, "Light source"},
    {0x9209, "Flash"},
    {0x920A, "Lens focal length"},
    {0x9214, "Subject area"},
    {0x927C, "Manufacturer notes"},
    {0x9286, "User comments"},
    {0x9290, "DateTime subseconds"},
    {0x9291, "DateTimeOriginal subseconds"},
    {0x9292, "DateTimeDigitized subseconds"},
    {0xA000, "Supported Flashpix version"},
    {0xA001, "Color space information"},
    {0xA002, "Valid image width"},
    {0xA003, "Valid image height"},
    {0xA004, "Related audio file"},
    {0xA005, "Interoperability IFD pointer"},
    {0xA20B, "Flash energy"},
    {0xA20E, "Focal plane X resolution"},
    {0xA20F, "Focal plane Y resolution"},
    {0xA210, "Focal plane resolution unit"},
    {0xA214, "Subject location"},
    {0xA215, "Exposure index"},
    {0xA217, "Sensing method"},
    {0xA300, "File source"},
    {0xA301, "Scene type"},
    {0xA302, "CFA pattern"},
    {0xA401, "Custom image processing"},
    {0xA402, "Exposure mode"},
    {0xA403, "White balance"},
    {0xA404, "Digital zoom ratio"},
    {0xA405, "Focal length in 35 mm film"},
    {0xA406, "Scene capture type"},
    {0xA407, "Gain control"},
    {0xA408, "Contrast"},
    {0xA409, "Saturation"},
    {0xA40A, "Sharpness"},
    {0xA40B, "Device settings description"},
    {0xA40C, "Subject distance range"},
    {0xA420, "Unique image ID"},
    {0xA430, "Camera owner name"},
    {0xA431, "Body serial number"},
    {0xA432, "Lens specification"},
    {0xA433, "Lens make"},
    {0xA434, "Lens model"},
    {0xA435, "Lens serial number"},
    {0xA460, "Composite image"},
    {0xA500, "Gamma"},
});

// GPS tags count from 0, so their numbers overlap with those of the interoperability table: 0x0001
// is the latitude reference here and the interoperability identification there. That is why a
// lookup needs the directory as well as the tag.
constexpr std::array GPS_TAGS = std::to_array<TagName>({
    {0x0000, "GPS tag version"},
    {0x0001, "North or south latitude"},
    {0x0002, "Latitude"},
    {0x0003, "East or west longitude"},
    {0x0004, "Longitude"},
    {0x0005, "Altitude reference"},
    {0x0006, "Altitude"},
    {0x0007, "GPS time (atomic clock)"},
    {0x0008, "GPS satellites used for measurement"},
    {0x0009, "GPS receiver status"},
    {0x000A, "GPS measurement mode"},
    {0x000B, "Measurement precision"},
    {0x000C, "Speed unit"},
    {0x000D, "Speed of GPS receiver"},
    {0x000E, "Reference for direction of movement"},
    {0x000F, "Direction of movement"},
    {0x0010, "Reference for direction of image"},
    {0x0011, "Direction of image"},
    {0x0012, "Geodetic survey data used"},
    {0x0013, "Reference for latitude of destination"},
    {0x0014, "Latitude of destination"},
    {0x0015, "Reference for longitude of destination"},
    {0x0016, "Longitude of destination"},
    {0x0017, "Reference for bearing of destination"},
    {0x0018, "Bearing of destination"},
    {0x0019, "Reference for distance to destination"},
    {0x001A, "Distance to destination"},
    {0x001B, "Name of GPS processing method"},
    {0x001C, "Name of GPS area"},
    {0x001D, "GPS date"},
    {0x001E, "GPS differential correction"},
    {0x001F, "Horizontal positioning error"},
});

// These two rows go through the same binary search as the long tables, so the order rule holds
// here too.
constexpr std::array INTEROP_TAGS = std::to_array<TagName>({
    {0x0001, "Interoperability identification"},
    {0x0002, "Interoperability version"},
});

// Evaluated at compile time by the static_assert below. N is deduced from each table, so a row can
// be added without stating a new size.
template <std::size_t N>
constexpr bool is_sorted_by_tag(const std::array<TagName, N>& table) {
  for (std::size_t i = 1; i < N; ++i) {
    // The test is >= and not >, so it refuses duplicates too: of two rows with tag 0x0100 the
    // second could never be reached, as lower_bound stops at the first.
    if (table[i - 1].tag >= table[i].tag) return false;
  }
  return true;
}
// A new table has to join this condition, otherwise a misplaced row compiles and its tag may show
// up as a bare number instead of a name.
static_assert(is_sorted_by_tag(IMAGE_TAGS) && is_sorted_by_tag(EXIF_TAGS) && is_sorted_by_tag(GPS_TAGS) &&
              is_sorted_by_tag(INTEROP_TAGS));

// The span refers to a table with static storage, so it stays valid after the call.
std::span<const TagName> table_of(ExifDirectory directory) {
  switch (directory) {
    case ExifDirectory::Primary:
    // The thumbnail's directory describes its image with the same TIFF tags as the primary one, so
    // both share a table: 0x0100 is "Image width" in either.
    case ExifDirectory::Thumbnail: return IMAGE_TAGS;
    case ExifDirectory::Exif: return EXIF_TAGS;
    case ExifDirectory::Gps: return GPS_TAGS;
    case ExifDirectory::Interop: return INTEROP_TAGS;
  }
  // Reached only for a value outside the enumerators; the empty span then makes find_tag report an
  // unknown tag. With no default case, a compiler that warns about unhandled enumerators can point
  // here when a directory is added.
  return {};
}

// The row for a tag, or null when the directory's table lacks it. The pointer leads into the
// static table, so the caller must not free it.
const TagName* find_tag(ExifDirectory directory, std::uint16_t tag) {
  const std::span<const TagName> table = table_of(directory);
  // Finds the first row whose tag is not below the wanted one. In the GPS table 0x0006 lands on
  // "Altitude"; in the Exif table 0x829B, which has no row, lands on 0x829D.
  const auto at = std::lower_bound(table.begin(), table.end(), tag,
                                   [](const TagName& entry, std::uint16_t wanted) { return entry.tag < wanted; });
  // lower_bound gives a position, not a match: the end for a tag above the last row, such as
  // 0xFFFF, or a neighbour for a gap, such as 0x829B. The end test must come first, since the end
  // has no row to read.
  return at != table.end() && at->tag == tag ? &*at : nullptr;
}

}  // namespace

std::string exif_tag_name(ExifDirectory directory, std::uint16_t tag) {
  if (const TagName* known = find_tag(directory, tag)) return std::string(known->name);
  // Four upper-case hex digits with leading zeros, so tag 0xAB becomes "Tag(0x00AB)".
  return fmt::format("Tag(0x{:04X})", tag);
}

}  // namespace tovrel
