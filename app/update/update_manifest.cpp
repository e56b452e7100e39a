/*
 * Fetches the update manifest, turns it into a checked UpdateManifest and decides whether it
 * offers something newer. fetch_update_manifest drives the rest: it parses the body, looks for a
 * refusal by the server, reads the members through read_manifest, checks their values and compares
 * versions last. An invalid manifest is therefore an error even when its version is not newer.
 * Nothing is kept between calls.
 */
#include "app/update/update_manifest.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "core/base/text.h"


namespace tovrel {
namespace {

// Accepts both letter cases, whereas sha256_file_hex yields lower case, so a comparison of the two
// has to allow for that.
bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// An absent optional member reads as an empty string, but one that is present must be a string:
// "notes": null is an error, not an absence.
Result<std::string> string_member(const ordered_json& object, const char* key, bool required) {
  const auto found = object.find(key);
  if (found == object.end()) {
    if (required) return fail(fmt::format("missing member `{}`", key));
    return std::string();
  }
  if (!found->is_string()) return fail(fmt::format("member `{}`: expected a string, found {}", key, describe_json(*found)));
  return found->get<std::string>();
}

// An absent member reads as 0, so a caller cannot tell it from a stated 0. Negative numbers and
// fractions are refused, and so is 1.0, because JSON stores it as a floating-point value.
Result<std::uint64_t> unsigned_member(const ordered_json& object, const char* key, std::uint64_t max) {
  const auto found = object.find(key);
  if (found == object.end()) return std::uint64_t{0};
  if (found->is_number_unsigned() && found->get<std::uint64_t>() <= max) return found->get<std::uint64_t>();
  // The JSON library can also hold a non-negative integer as signed, for instance when the value
  // was built in code and not parsed, so that form is accepted as well.
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0 &&
      static_cast<std::uint64_t>(found->get<std::int64_t>()) <= max) {
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  return fail(fmt::format("member `{}`: expected an unsigned integer of at most {}, found {}", key, max,
                          describe_json(*found)));
}

}  // namespace

// Splits at the dots into numbers: "v1.10.2" gives {1, 10, 2}. Empty parts ("1..2", "1."),
// suffixes such as "1.2-beta" and a part too large for 64 bits all give nullopt, never a partial
// result.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text) {
  text = trim_unicode_space(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::vector<std::uint64_t> parts;
  while (true) {
    const size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    parts.push_back(value);
    // After a trailing dot the remaining text is empty, so the next round meets an empty part and
    // refuses the version.
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// Compares number by number, not as text, so 1.10 is newer than 1.9. The shorter version is padded
// with zeros, which makes 1.2 and 1.2.0 equal. If either text is no valid version the answer is
// false, so nothing is offered.
bool is_newer_than(std::string_view candidate, std::string_view current) {
  const auto offered = parse_version(candidate);
  const auto own = parse_version(current);
  if (!offered || !own) return false;
  for (size_t i = 0; i < std::max(offered->size(), own->size()); ++i) {
    const std::uint64_t a = i < offered->size() ? (*offered)[i] : 0;
    const std::uint64_t b = i < own->size() ? (*own)[i] : 0;
    if (a != b) return a > b;
  }
  return false;
}

// Checks the types and ranges of the members, and stops at the first fault. What the strings
// contain, apart from page_url, is left to fetch_update_manifest; members with other names are
// ignored.
Result<UpdateManifest> read_manifest(const ordered_json& value) {
  if (!value.is_object()) return fail(fmt::format("expected an object, found {}", describe_json(value)));
  UpdateManifest manifest;
  // Capped at 32 bits here so that the cast below cannot lose anything.
  TOVREL_TRY(const std::uint64_t schema, unsigned_member(value, "schema", std::numeric_limits<std::uint32_t>::max()));
  manifest.schema = static_cast<std::uint32_t>(schema);
  TOVREL_TRY(manifest.version, string_member(value, "version", true));
  TOVREL_TRY(manifest.url, string_member(value, "url", true));
  TOVREL_TRY(manifest.sha256, string_member(value, "sha256", true));
  TOVREL_TRY(manifest.size, unsigned_member(value, "size", std::numeric_limits<std::uint64_t>::max()));
  TOVREL_TRY(manifest.notes, string_member(value, "notes", false));
  TOVREL_TRY(manifest.pub_date, string_member(value, "pub_date", false));
  TOVREL_TRY(manifest.page_url, string_member(value, "page_url", false));
  TOVREL_TRY(manifest.platform, string_member(value, "platform", false));
  // The page opens page_url in the browser; an address of any other scheme is dropped here.
  if (!manifest.page_url.starts_with("https://")) manifest.page_url.clear();
  return manifest;
}

ordered_json manifest_json(const UpdateManifest& manifest) {
  ordered_json answer;
  answer["schema"] = manifest.schema;
  answer["version"] = manifest.version;
  answer["url"] = manifest.url;
  answer["sha256"] = manifest.sha256;
  answer["size"] = manifest.size;
  answer["notes"] = manifest.notes;
  answer["pub_date"] = manifest.pub_date;
  answer["page_url"] = manifest.page_url;
  answer["platform"] = manifest.platform;
  return answer;
}

Result<std::optional<UpdateManifest>> fetch_update_manifest(const ManifestSource& source) {
  TOVREL_TRY(const net::HttpResponse response, net::http_get(source.address, source.https));
  // A repeated member is a fault of the manifest, not of its JSON.
  Result<JsonNotingRepeats> parsed = parse_json_noting_repeats(response.body);
  if (!parsed) return fail(fmt::format("更新清单格式错误: {}", parsed.error()));
  const ordered_json& value = parsed->value;
  // The server can answer {"ok": false, "error": "..."} in place of a manifest. This is handled
  // before the members are read, as such an answer would otherwise be reported as missing members.
  if (value.is_object()) {
    const auto ok = value.find("ok");
    if (ok != value.end() && ok->is_boolean() && !ok->get<bool>()) {
      const auto reason = value.find("error");
      if (reason != value.end() && reason->is_string()) return fail(reason->get<std::string>());
      return fail("网站没有可自动更新的绿色包");
    }
  }
  Result<UpdateManifest> read =
      parsed->repeated ? Result<UpdateManifest>(fail(*parsed->repeated)) : read_manifest(value);
  if (!read) return fail(fmt::format("更新清单字段缺失: {}", read.error()));
  const UpdateManifest& manifest = *read;
  // The status is tested after the body so that a reason sent along with an error status reaches
  // the user. The price is that an error page that is not JSON is reported as a format error and
  // not by its HTTP status.
  if (response.status != 200) return fail(fmt::format("HTTP {}", response.status));
  if (!parse_version(manifest.version)) return fail(fmt::format("更新清单版本号无效: {}", manifest.version));
  if (manifest.url.size() < 8 || !manifest.url.starts_with("https://")) return fail("更新清单下载地址不是 https");
  // A trimmed view is tested, but manifest.sha256 keeps its outer spaces, so whoever compares it
  // must trim it again.
  if (!is_hex_digest(trim_unicode_space(manifest.sha256))) return fail("更新清单 SHA-256 格式无效");
  // A package for another system cannot run here.
  if (!manifest.platform.empty() && manifest.platform != "linux") {
    return fail(fmt::format("更新清单平台不匹配: {}", manifest.platform));
  }
  if (manifest.size > PACKAGE_SIZE_CAP) return fail("更新包大小异常");
  if (!is_newer_than(manifest.version, source.current_version)) return std::optional<UpdateManifest>{};
  return std::optional<UpdateManifest>(manifest);
}

// Unlike fetch_update_manifest, this tests the status first and returns the body unparsed.
Result<std::string> check_update_body(std::string_view address, const net::HttpsSettings& https) {
  TOVREL_TRY(net::HttpResponse response, net::http_get(address, https));
  if (response.status != 200) return fail(fmt::format("HTTP {}", response.status));
  return std::move(response.body);
}

}  // namespace tovrel
