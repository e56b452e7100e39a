/*
 * Looks up one EXIF tag through exiv2 and turns its first rational into a double, with the path
 * overload opening the file and handing over to the ByteSource one.
 */
#include "core/image/baseline_exposure.h"

#include <exiv2/exiv2.hpp>

#include "core/decoders/byte_source.h"
#include "core/image/exiv2_session.h"

namespace tovrel {

std::optional<double> read_baseline_exposure(const std::filesystem::path& file) {
  Result<ByteSource> source = ByteSource::open_file(file);
  if (!source) return std::nullopt;
  return read_baseline_exposure(*source);
}

std::optional<double> read_baseline_exposure(ByteSource& source) {
  const Result<std::span<const std::uint8_t>> bytes = source.view();
  if (!bytes) return std::nullopt;
  // Filled in by the callback below; it stays empty when the callback returns early or the tag has
  // another type.
  std::optional<double> found;
  const Status read = read_exif_data(*bytes, [&](const Exiv2::ExifData& exif) {
    const auto datum = exif.findKey(Exiv2::ExifKey("Exif.Image.BaselineExposure"));
    // An entry without values must stop here, since both branches read element 0.
    if (datum == exif.end() || datum->count() == 0) return;
    if (datum->typeId() == Exiv2::signedRational) {
      const Exiv2::Rational value = datum->toRational(0);
      // Both halves become doubles before dividing: -1/2 gives -0.5, where integer division would
      // give 0.
      found = static_cast<double>(value.first) / static_cast<double>(value.second);
    } else if (datum->typeId() == Exiv2::unsignedRational) {
      // toRational would squeeze a value above 2^31 into a signed pair.
      const auto& values = dynamic_cast<const Exiv2::URationalValue&>(datum->value());
      const Exiv2::URational value = values.value_.at(0);
      found = static_cast<double>(value.first) / static_cast<double>(value.second);
    }
  });
  // A failed read drops even a value the callback had already stored.
  if (!read) return std::nullopt;
  return found;
}

}  // namespace tovrel
