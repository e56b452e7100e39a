// What a HEIF file's primary picture is made of, and its EXIF block, from the file's boxes (ISO/IEC
// 14496-12 for the boxes, ISO/IEC 23008-12 for the items and properties), without a decoder: every
// size is checked against the bytes that hold it.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "core/decoders/heif_decoder.h"

namespace tovrel {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Both members are views into the walked bytes, so a Box is usable only while the buffer behind
// them lives. The payload leaves out the 8 or 16 header bytes.
struct Box {
  std::string_view type;
  Bytes payload;
};

// Reads the boxes of `data` in order; a box that claims more bytes than are there ends the walk as a
// fault (14496-12, 4.2: size 1 means a 64-bit size follows, size 0 means to the end).
class BoxWalk {
 public:
  explicit BoxWalk(Bytes data) : data_(data) {}

  // An empty result means either the end of the data or a fault, so a caller that must tell them
  // apart asks faulty() once the loop is over. Fewer than 8 leftover bytes cannot hold a header
  // and end the walk quietly, without a fault.
  std::optional<Box> next() {
    if (data_.size() < 8) return std::nullopt;
    std::uint64_t size = be(data_, 0, 4);
    std::size_t head = 8;
    if (size == 1) {
      if (data_.size() < 16) return fault();
      size = be(data_, 8, 8);
      head = 16;
    } else if (size == 0) {
      size = data_.size();
    }
    // The size counts the header too: a smaller value would make the payload length below wrap
    // around, and a larger one than the data would run past its end. A size of 24 with an 8-byte
    // header gives 16 payload bytes and moves the walk on by 24.
    if (size < head || size > data_.size()) return fault();
    const Box box{std::string_view(reinterpret_cast<const char*>(data_.data()) + 4, 4),
                  data_.subspan(head, static_cast<std::size_t>(size) - head)};
    data_ = data_.subspan(static_cast<std::size_t>(size));
    return box;
  }

  bool faulty() const { return faulty_; }

  // Big-endian read without a bounds check: the caller must have made sure that `at + width` lies
  // within `data`. A width of 0 gives 0; the bytes 00 00 01 02 give 258.
  static std::uint64_t be(Bytes data, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | data[at + i];
    return value;
  }

 private:
  std::optional<Box> fault() {
    faulty_ = true;
    return std::nullopt;
  }

  Bytes data_;
  bool faulty_ = false;
};

// A cursor over one box's payload; reading past its end sets `short_` and yields zeros.
class Reader {
 public:
  explicit Reader(Bytes data) : data_(data) {}
  // A failed read also moves the cursor to the end, so later reads of one byte or more fail as
  // well and the flag stays set. Parsers can therefore read several fields in a row and test
  // is_short() once. A width of 0 returns 0 and moves nothing, which read_locations uses for
  // fields the file leaves out.
  std::uint64_t take(std::size_t width) {
    if (width > data_.size() - std::min(at_, data_.size())) {
      short_ = true;
      at_ = data_.size();
      return 0;
    }
    const std::uint64_t value = BoxWalk::be(data_, at_, width);
    at_ += width;
    return value;
  }
  // The returned view points into this reader's own `type_`: the next call overwrites it and it
  // ends with the reader, so it has to be copied to be kept. After a short read it holds four NUL
  // characters rather than being empty.
  std::string_view take_type() {
    const std::uint64_t value = take(4);
    type_[0] = static_cast<char>(value >> 24);
    type_[1] = static_cast<char>(value >> 16);
    type_[2] = static_cast<char>(value >> 8);
    type_[3] = static_cast<char>(value);
    return {type_, 4};
  }
  Bytes rest() const { return data_.subspan(std::min(at_, data_.size())); }
  bool is_short() const { return short_; }

 private:
  Bytes data_;
  std::size_t at_ = 0;
  bool short_ = false;
  char type_[4] = {};
};

// Gives the first match among the boxes directly in `data`, without descending into them. A fault
// met before the match looks the same as an absent box, and what follows the match is not
// examined.
std::optional<Box> find_box(Bytes data, std::string_view type) {
  BoxWalk walk(data);
  while (std::optional<Box> box = walk.next()) {
    if (box->type == type) return box;
  }
  return std::nullopt;
}

// Holds its own copy of the payload, unlike the views in Items::data.
struct Property {
  std::string type;
  std::vector<std::uint8_t> payload;
};

// One typed link between items, whose direction matters: `dimg` leads from a grid to its tiles,
// while `auxl` and `cdsc` lead from the helper item to the picture it belongs to.
struct Reference {
  std::string type;
  std::uint32_t from = 0;
  std::vector<std::uint32_t> to;
};

// The tables read_items fills and the queries below join by item id. `data` points into the file's
// bytes, which must outlive it. Ids are not checked for duplicates: type_of takes the first entry,
// properties_of gathers the properties of all of them.
struct Items {
  std::uint32_t primary = 0;
  std::vector<std::pair<std::uint32_t, std::string>> types;                 // item id, item type
  std::vector<std::pair<std::uint32_t, std::vector<std::size_t>>> associations;  // item id, property indexes
  std::vector<Property> properties;
  std::vector<Reference> references;
  std::vector<std::pair<std::uint32_t, Bytes>> data;  // item id, its bytes where they are one piece

  std::string_view type_of(std::uint32_t item) const {
    for (const auto& [id, type] : types) {
      if (id == item) return type;
    }
    return {};
  }
  // The returned pointers lead into `properties` and hold only while that vector is left
  // unchanged.
  std::vector<const Property*> properties_of(std::uint32_t item) const {
    std::vector<const Property*> found;
    for (const auto& [id, indexes] : associations) {
      if (id != item) continue;
      for (const std::size_t index : indexes) {
        // Indexes count from 1, and 0 stands for no property. With three properties, index 3 gives
        // properties[2], while 0 and 4 are skipped without an error.
        if (index >= 1 && index <= properties.size()) found.push_back(&properties[index - 1]);
      }
    }
    return found;
  }
};

Status read_item_types(Bytes iinf, Items& items) {
  Reader reader(iinf);
  const std::uint64_t version = reader.take(4) >> 24;
  // The entry count is 16 bits wide in version 0 and 32 bits after that. It is read only to get
  // past it, as the walk ends with the payload.
  reader.take(version == 0 ? 2 : 4);
  BoxWalk walk(reader.rest());
  while (std::optional<Box> infe = walk.next()) {
    if (infe->type != "infe") continue;
    Reader entry(infe->payload);
    const std::uint64_t infe_version = entry.take(4) >> 24;
    if (infe_version < 2) continue;  // versions 0 and 1 carry no item type
    const auto id = static_cast<std::uint32_t>(entry.take(infe_version == 2 ? 2 : 4));
    // Steps over the protection index, which sits between the id and the type.
    entry.take(2);
    const std::string_view type = entry.take_type();
    if (entry.is_short()) return fail("HEIF item information is truncated");
    items.types.emplace_back(id, std::string(type));
  }
  if (walk.faulty()) return fail("HEIF item information is damaged");
  return {};
}

Status read_references(Bytes iref, Items& items) {
  Reader reader(iref);
  // Version 0 stores 16-bit item ids, later versions 32-bit ones; the width holds for both ends of
  // each reference in the box.
  const std::size_t width = (reader.take(4) >> 24) == 0 ? 2 : 4;
  BoxWalk walk(reader.rest());
  while (std::optional<Box> box = walk.next()) {
    Reader entry(box->payload);
    Reference reference{std::string(box->type), static_cast<std::uint32_t>(entry.take(width)), {}};
    const std::uint64_t count = entry.take(2);
    // Stopping at the first short read keeps a large count in a small box from filling the list
    // with zeros.
    for (std::uint64_t i = 0; i < count && !entry.is_short(); ++i) {
      reference.to.push_back(static_cast<std::uint32_t>(entry.take(width)));
    }
    if (entry.is_short()) return fail("HEIF item reference is truncated");
    items.references.push_back(std::move(reference));
  }
  if (walk.faulty()) return fail("HEIF item references are damaged");
  return {};
}

Status read_properties(Bytes iprp, Items& items) {
  const std::optional<Box> ipco = find_box(iprp, "ipco");
  const std::optional<Box> ipma = find_box(iprp, "ipma");
  if (!ipco || !ipma) return fail("HEIF file has no item properties");
  BoxWalk walk(ipco->payload);
  while (std::optional<Box> box = walk.next()) {
    // Types this code has no use for are kept too: associations name a property by its position,
    // so dropping one would shift all that follow.
    items.properties.push_back({std::string(box->type), {box->payload.begin(), box->payload.end()}});
  }
  if (walk.faulty()) return fail("HEIF item properties are damaged");
  Reader reader(ipma->payload);
  const std::uint64_t head = reader.take(4);
  // The version sets the width of item ids, the lowest flag bit that of property indexes.
  const bool wide_ids = (head >> 24) >= 1, wide_indexes = (head & 1) != 0;
  const std::uint64_t entries = reader.take(4);
  for (std::uint64_t i = 0; i < entries && !reader.is_short(); ++i) {
    const auto id = static_cast<std::uint32_t>(reader.take(wide_ids ? 4 : 2));
    const std::uint64_t count = reader.take(1);
    std::vector<std::size_t> indexes;
    for (std::uint64_t j = 0; j < count && !reader.is_short(); ++j) {
      // The top bit marks a property as essential and is not part of the index: 0x83 in one byte
      // and 0x8003 in two both mean property 3.
      indexes.push_back(wide_indexes ? reader.take(2) & 0x7FFF : reader.take(1) & 0x7F);
    }
    items.associations.emplace_back(id, std::move(indexes));
  }
  if (reader.is_short()) return fail("HEIF property associations are truncated");
  return {};
}

// Where each item's bytes are (14496-12, 8.11.3): in the file (construction method 0) or in the idat
// box (1), in one extent; items of several extents are not needed here and are left out.
Status read_locations(Bytes file, Bytes iloc, std::optional<Box> idat, Items& items) {
  Reader reader(iloc);
  const std::uint64_t version = reader.take(4) >> 24;
  if (version > 2) return fail("HEIF item locations of an unknown version");
  const std::uint64_t sizes = reader.take(2);
  // Each nibble is the byte width of a field in the entries below, and 0 means the field is
  // absent. 0x4480 gives 4-byte offsets, 4-byte lengths, an 8-byte base and no extent index.
  const std::size_t offset_size = sizes >> 12, length_size = (sizes >> 8) & 15, base_size = (sizes >> 4) & 15;
  const std::size_t index_size = version >= 1 ? sizes & 15 : 0;
  const std::uint64_t count = reader.take(version < 2 ? 2 : 4);
  for (std::uint64_t i = 0; i < count && !reader.is_short(); ++i) {
    const auto id = static_cast<std::uint32_t>(reader.take(version < 2 ? 2 : 4));
    const std::uint64_t method = version >= 1 ? reader.take(2) & 15 : 0;
    reader.take(2);
    const std::uint64_t base = reader.take(base_size);
    const std::uint64_t extents = reader.take(2);
    std::uint64_t offset = 0, length = 0;
    // Extents are read through even when the item will be dropped, because the next item starts
    // right after them. `offset` and `length` end up with the last extent's values, which are used
    // only when there is exactly one.
    for (std::uint64_t e = 0; e < extents && !reader.is_short(); ++e) {
      reader.take(index_size);
      offset = reader.take(offset_size);
      length = reader.take(length_size);
    }
    const Bytes origin = method == 1 && idat ? idat->payload : file;
    // Each comparison makes the next subtraction valid, so no sum of file values can wrap around.
    // With 1000 bytes, base 100 and offset 200, a length up to 700 passes. An item that does not
    // fit is left out rather than failing the file.
    if (extents != 1 || method > 1 || base > origin.size() || offset > origin.size() - base ||
        length > origin.size() - base - offset) {
      continue;
    }
    items.data.emplace_back(id, origin.subspan(static_cast<std::size_t>(base + offset), static_cast<std::size_t>(length)));
  }
  if (reader.is_short()) return fail("HEIF item locations are truncated");
  return {};
}

// Collects the tables the queries work on. The meta, pitm, iinf and iprp boxes are required; iref
// and iloc may be absent, but one that is present and cannot be read fails the whole call.
Result<Items> read_items(Bytes file) {
  const std::optional<Box> meta = find_box(file, "meta");
  if (!meta || meta->payload.size() < 4) return fail("not a HEIF file: no meta box");
  // The meta box starts with four bytes of version and flags before its child boxes.
  const Bytes boxes = meta->payload.subspan(4);
  Items items;
  const std::optional<Box> pitm = find_box(boxes, "pitm");
  if (!pitm) return fail("HEIF file names no primary picture");
  Reader primary(pitm->payload);
  // The inner take runs first, since its version decides how wide the id read by the outer one is.
  items.primary = static_cast<std::uint32_t>(primary.take((primary.take(4) >> 24) == 0 ? 2 : 4));
  if (primary.is_short()) return fail("HEIF primary item box is truncated");
  const std::optional<Box> iinf = find_box(boxes, "iinf");
  const std::optional<Box> iprp = find_box(boxes, "iprp");
  if (!iinf || !iprp) return fail("HEIF file has no item information");
  TOVREL_CHECK(read_item_types(iinf->payload, items));
  TOVREL_CHECK(read_properties(iprp->payload, items));
  if (const std::optional<Box> iref = find_box(boxes, "iref")) TOVREL_CHECK(read_references(iref->payload, items));
  if (const std::optional<Box> iloc = find_box(boxes, "iloc")) {
    // Gets the whole file, not the meta payload, because offsets of construction method 0 count
    // from the start of the file.
    TOVREL_CHECK(read_locations(file, iloc->payload, find_box(boxes, "idat"), items));
  }
  return items;
}

// The irot angle and the colour type of colr sit right at the start of their payloads (23008-12,
// 6.5.10 and 14496-12, 12.1.5); auxC is a full box holding the auxiliary type as a C string.
bool is_transform(const Property& property) {
  // The low two bits count quarter turns, so an irot of 0 leaves the picture as it is and is no
  // transform. For imir and clap mere presence counts.
  if (property.type == "irot") return !property.payload.empty() && (property.payload[0] & 3) != 0;
  return property.type == "imir" || property.type == "clap";
}

// Colour given as code points (`nclx`) is not counted, only an embedded ICC profile.
bool is_icc_colour(const Property& property) {
  if (property.type != "colr" || property.payload.size() < 4) return false;
  const std::string_view colour_type(reinterpret_cast<const char*>(property.payload.data()), 4);
  return colour_type == "prof" || colour_type == "rICC";
}

bool is_alpha_auxiliary(const Property& property) {
  if (property.type != "auxC" || property.payload.size() < 4) return false;
  const std::string_view rest(reinterpret_cast<const char*>(property.payload.data()) + 4, property.payload.size() - 4);
  // The name ends at the first NUL; without one, find gives npos and the rest of the payload is
  // taken.
  const std::string_view urn = rest.substr(0, rest.find('\0'));
  return urn == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha" || urn == "urn:mpeg:hevc:2015:auxid:1";
}

}  // namespace

Result<HeifTraits> read_heif_traits(std::span<const std::uint8_t> file) {
  TOVREL_TRY(const Items items, read_items(file));
  const std::string_view primary_type = items.type_of(items.primary);
  if (primary_type.empty()) return fail(fmt::format("HEIF file has no item {} for its primary picture", items.primary));
  HeifTraits traits;
  // An overlay (`iovl`) counts as a grid here, as it too is composed from other items through
  // `dimg`.
  traits.grid = primary_type == "grid" || primary_type == "iovl";
  // The pictures the primary one is drawn from: itself, or the tiles of its grid.
  std::vector<std::uint32_t> coded = {items.primary};
  for (const Reference& reference : items.references) {
    if (traits.grid && reference.type == "dimg" && reference.from == items.primary) coded = reference.to;
  }
  // One `hvc1` item among the coded pictures is enough.
  for (const std::uint32_t item : coded) traits.hevc = traits.hevc || items.type_of(item) == "hvc1";
  for (const std::uint32_t item : {items.primary, coded.front()}) {
    for (const Property* property : items.properties_of(item)) {
      // A profile may hang on the first tile instead of the grid, so both are looked at, while
      // transforms count on the primary item alone. Without a grid the same item is visited twice,
      // which changes nothing since flags only turn from false to true.
      traits.profile = traits.profile || is_icc_colour(*property);
      if (item == items.primary) traits.transform = traits.transform || is_transform(*property);
    }
  }
  for (const Reference& reference : items.references) {
    if (reference.type != "auxl" || std::find(reference.to.begin(), reference.to.end(), items.primary) == reference.to.end()) {
      continue;
    }
    // `from` is the auxiliary picture, and its own properties tell whether it is alpha or
    // something else, such as a depth map.
    for (const Property* property : items.properties_of(reference.from)) {
      traits.alpha = traits.alpha || is_alpha_auxiliary(*property);
    }
  }
  return traits;
}

// 23008-12 annex A: an Exif item describes (cdsc) the primary picture and begins with four bytes
// giving the distance to the TIFF header.
std::vector<std::uint8_t> heif_exif_block(std::span<const std::uint8_t> file) {
  // A file that cannot be parsed gives an empty block, just like one without EXIF, so callers
  // cannot tell the two apart.
  const Result<Items> items = read_items(file);
  if (!items) return {};
  for (const Reference& reference : items->references) {
    if (reference.type != "cdsc" || items->type_of(reference.from) != "Exif" ||
        std::find(reference.to.begin(), reference.to.end(), items->primary) == reference.to.end()) {
      continue;
    }
    for (const auto& [id, bytes] : items->data) {
      if (id != reference.from || bytes.size() < 4) continue;
      // The distance counts from the end of these four bytes: a value of 6, with `Exif` and two
      // NULs in between, makes the block start at byte 10.
      const std::uint64_t skip = BoxWalk::be(bytes, 0, 4);
      if (skip > bytes.size() - 4) return {};
      const Bytes block = bytes.subspan(4 + static_cast<std::size_t>(skip));
      return {block.begin(), block.end()};
    }
  }
  return {};
}

// A single set flag is enough for false.
bool ffmpeg_shows_as_described(const HeifTraits& traits) {
  return !traits.hevc && !traits.transform && !traits.grid && !traits.alpha && !traits.profile;
}

}  // namespace tovrel
