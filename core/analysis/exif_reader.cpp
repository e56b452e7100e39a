/*
 * Turns the Exif data that exiv2 decodes into plain records, so that callers handle no exiv2
 * values. A picture's bytes go through exiv2's own reader first; for HEIC and AVIF files that give
 * no record, the Exif block is extracted separately and parsed as TIFF data. Both ways end in
 * record_of, which keeps the fields of the known directories and converts each value by its type.
 * Failure and absence look the same to the caller: an empty optional.
 */
#include "core/analysis/exif_reader.h"

#include <exiv2/exiv2.hpp>

#include <array>
#include <string_view>

#include "core/decoders/byte_source.h"
#include "core/decoders/heif_decoder.h"
#include "core/image/exiv2_session.h"
#include "core/pixels/image_formats.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

// The directories a standard EXIF reader knows; the makers' notes that exiv2 decodes as well stay
// out of the list, since no table of ours could name their fields.
std::optional<ExifDirectory> directory_of(const std::string& group) {
  if (group == "Image") return ExifDirectory::Primary;
  if (group == "Photo") return ExifDirectory::Exif;
  if (group == "GPSInfo") return ExifDirectory::Gps;
  if (group == "Iop") return ExifDirectory::Interop;
  if (group == "Thumbnail") return ExifDirectory::Thumbnail;
  return std::nullopt;
}

// The cast finds exiv2's typed value, whose numerators and denominators are copied as stored:
// 10/20 is not reduced, and a zero denominator comes through, so whoever divides must check. A
// value of another class leaves the list empty.
template <typename Rational>
void copy_rationals(const Exiv2::Value& value, ExifValue& out) {
  if (const auto* typed = dynamic_cast<const Exiv2::ValueType<Rational>*>(&value)) {
    for (const auto& [n, d] : typed->value_) out.rationals.emplace_back(n, d);
  }
}

// `Real` must be the type exiv2 stores, float or double, or the cast fails and nothing is added.
template <typename Real>
void copy_reals(const Exiv2::Value& value, ExifValue& out) {
  if (const auto* typed = dynamic_cast<const Exiv2::ValueType<Real>*>(&value)) {
    for (const Real v : typed->value_) out.reals.push_back(v);
  }
}

void copy_bytes(const Exiv2::Exifdatum& datum, ExifValue& out) {
  // exiv2 writes into a buffer the caller provides, so it must have its full size before the copy.
  out.bytes.resize(datum.size());
  if (!out.bytes.empty()) datum.copy(out.bytes.data(), Exiv2::littleEndian);
}

void copy_integers(const Exiv2::Exifdatum& datum, ExifValue& out) {
  for (long i = 0; i < datum.count(); ++i) out.integers.push_back(datum.toLong(i));
}

// The type decides which one list of the value is filled: integers, rationals, reals or bytes. A
// reader should look at `type` first, since the other lists stay empty.
ExifValue value_of(const Exiv2::Exifdatum& datum) {
  ExifValue out;
  switch (datum.typeId()) {
    case Exiv2::unsignedByte: out.type = ExifType::Byte; copy_integers(datum, out); break;
    case Exiv2::asciiString: out.type = ExifType::Ascii; copy_bytes(datum, out); break;
    case Exiv2::unsignedShort: out.type = ExifType::Short; copy_integers(datum, out); break;
    case Exiv2::unsignedLong:
    // An IFD offset is a 32-bit unsigned number like a Long, so both share one type here.
    case Exiv2::tiffIfd: out.type = ExifType::Long; copy_integers(datum, out); break;
    case Exiv2::unsignedRational: out.type = ExifType::Rational; copy_rationals<Exiv2::URational>(datum.value(), out); break;
    case Exiv2::signedByte: out.type = ExifType::SByte; copy_integers(datum, out); break;
    case Exiv2::signedShort: out.type = ExifType::SShort; copy_integers(datum, out); break;
    case Exiv2::signedLong: out.type = ExifType::SLong; copy_integers(datum, out); break;
    case Exiv2::signedRational: out.type = ExifType::SRational; copy_rationals<Exiv2::Rational>(datum.value(), out); break;
    case Exiv2::tiffFloat: out.type = ExifType::Float; copy_reals<float>(datum.value(), out); break;
    case Exiv2::tiffDouble: out.type = ExifType::Double; copy_reals<double>(datum.value(), out); break;
    // Types without a case of their own keep their raw bytes instead of being dropped.
    default: out.type = ExifType::Undefined; copy_bytes(datum, out); break;
  }
  return out;
}

// Fields stay in exiv2's order and repeated tags are all kept. With no known field the answer is
// empty rather than an empty record, which lets read_exif go on to its second attempt.
std::optional<ExifRecord> record_of(const Exiv2::ExifData& exif) {
  ExifRecord record;
  for (const Exiv2::Exifdatum& datum : exif) {
    const std::optional<ExifDirectory> directory = directory_of(datum.groupName());
    if (!directory) continue;
    record.fields.push_back({*directory, datum.tag(), value_of(datum)});
  }
  if (record.fields.empty()) return std::nullopt;
  return record;
}

}  // namespace

// Tag numbers are only unique within a directory, so both must match. The first match wins, and
// the pointer leads into `fields`: it is valid only while the record lives and that list is
// unchanged.
const ExifField* ExifRecord::find(ExifDirectory directory, std::uint16_t tag) const {
  for (const ExifField& field : fields) {
    if (field.directory == directory && field.tag == tag) return &field;
  }
  return nullptr;
}

std::optional<ExifRecord> parse_exif_block(std::span<const std::uint8_t> tiff) {
  std::optional<ExifRecord> record;
  const Status read = exiv2_call([&] {
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, tiff.data(), static_cast<std::uint32_t>(tiff.size()));
    // Converted inside the call, because `exif` ends with the lambda; the record holds copies.
    record = record_of(exif);
  });
  if (!read) return std::nullopt;
  return record;
}

std::optional<ExifRecord> read_exif(ByteSource& source, const fs::path& file) {
  const Result<std::span<const std::uint8_t>> bytes = source.view();
  if (!bytes) return std::nullopt;
  std::optional<ExifRecord> record;
  const Status read = read_exif_data(*bytes, [&](const Exiv2::ExifData& exif) { record = record_of(exif); });
  // A read that succeeds but finds no known field is not the end: a HEIC or AVIF file still gets
  // its block tried below.
  if (read && record) return record;
  if (is_heic_avif(file)) {
    const std::vector<std::uint8_t> block = heif_exif_block(*bytes);
    if (!block.empty()) return parse_exif_block(block);
  }
  return std::nullopt;
}

}  // namespace tovrel
