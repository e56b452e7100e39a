// The update manifest: its strict reading, the version comparison, and the fetch from the update host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_io.h"
#include "core/base/result.h"
#include "core/net/https_client.h"

namespace tovrel {

struct UpdateManifest {
  std::uint32_t schema = 0;
  std::string version{};
  std::string url{};
  std::string sha256{};
  std::uint64_t size = 0;
  std::string notes{};
  std::string pub_date{};
  std::string page_url{};
  std::string platform{};
};

// Larger packages are refused before and during the download.
inline constexpr std::uint64_t PACKAGE_SIZE_CAP = 209'715'200;

std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text);
bool is_newer_than(std::string_view candidate, std::string_view current);

// The nine members in their order; the reader's fault describes the member.
Result<UpdateManifest> read_manifest(const ordered_json& value);
ordered_json manifest_json(const UpdateManifest& manifest);

// Where the manifest is and which version it is compared with; the build's own in the program.
struct ManifestSource {
  std::string address;
  std::string current_version;
  net::HttpsSettings https{};
};

// The manifest when it offers a newer version, none when it does not, else the check's error text.
Result<std::optional<UpdateManifest>> fetch_update_manifest(const ManifestSource& source);

// The body of a 200 answer, else "HTTP {}" or the client's error text.
Result<std::string> check_update_body(std::string_view address, const net::HttpsSettings& https);

}  // namespace tovrel
