/*
 * Turns the updater's state into what the page shows: progress events, a status snapshot and the
 * message about a failed update. The status is read under the state's lock, while progress is
 * built from the caller's own numbers. Failure messages come from failed-*.json files in the
 * update folder; taking one picks the newest, reads it, deletes it and words it for the page.
 */
#include "app/update/update_state.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "core/base/text.h"
#include "core/platform/file_io.h"
#include "core/platform/folder_listing.h"

namespace tovrel {

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge number.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// "1.2 β" becomes "1.2__": one "_" for the space and one for the two-byte letter. Different texts
// can share a tag, as "1/2" and "1_2" do.
std::string safe_version_tag(std::string_view text) {
  if (text.empty()) return "unknown";
  const std::string characters = lossy_utf8(text);
  std::string tag;
  for (size_t i = 0; i < characters.size(); ++i) {
    const auto byte = static_cast<unsigned char>(characters[i]);
    // One "_" per character: continuation bytes of a UTF-8 sequence add nothing.
    if ((byte & 0xC0) == 0x80) continue;
    const bool kept = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                      byte == '-' || byte == '.' || byte == '_';
    tag.push_back(kept ? static_cast<char>(byte) : '_');
  }
  return tag;
}

ordered_json update_progress(std::string_view phase, std::uint64_t received, std::uint64_t total,
                             std::string_view version) {
  // Capped at 100 and rounded down: 199 of 200 gives 99, and 250 of 200 gives 100. An unknown
  // total of 0 gives 0 instead of a division by zero.
  const std::uint64_t percent = total == 0 ? 0 : std::min(received, total) * 100 / total;
  ordered_json payload;
  payload["phase"] = std::string(phase);
  payload["received"] = received;
  payload["total"] = total;
  payload["percent"] = percent;
  payload["version"] = std::string(version);
  return payload;
}

void emit_update_progress(const UpdateEmitter& emit, std::string_view phase, std::uint64_t received,
                          std::uint64_t total, std::string_view version) {
  if (!emit) return;
  try {
    // The emitter takes the sorted json type, so the ordered payload is converted by way of its
    // text.
    emit("update-progress", json::parse(dump_json(update_progress(phase, received, total, version))));
  } catch (...) {
    // A page that cannot hear the progress must not stop the download.
  }
}

Result<ordered_json> update_status(UpdateState& state) {
  return state.with_inner([](const UpdateInner& inner) {
    std::error_code error;
    // The error_code form matters: an exception inside with_inner would mark the state broken for
    // good. A ready file that has since been deleted just reads as not ready.
    const bool ready = inner.ready_exe && fs::is_regular_file(*inner.ready_exe, error);
    ordered_json status;
    // A running download wins over a file that is already there, so `phase` can be "downloading"
    // while `ready` is true. An error does not change the phase.
    status["phase"] = inner.downloading ? "downloading" : ready ? "ready" : "idle";
    status["version"] = inner.manifest ? ordered_json(inner.manifest->version) : ordered_json(nullptr);
    status["downloading"] = inner.downloading;
    status["ready"] = ready;
    status["received"] = inner.received;
    status["total"] = inner.total;
    status["error"] = inner.error ? ordered_json(*inner.error) : ordered_json(nullptr);
    return status;
  });
}

namespace {

std::optional<std::string> newest_failure_record(const fs::path& update_folder) {
  const auto listing = platform::FolderListing::open(update_folder, platform::FolderListing::Link::Follow);
  if (!listing) return std::nullopt;
  std::optional<std::string> newest;
  std::int64_t newest_time = 0;
  listing->for_each([&](const platform::ListedEntry& entry) {
    const std::string name = lossy_utf8(entry.name);
    if (!name.starts_with("failed-") || !name.ends_with(".json")) return;
    const std::int64_t time = platform::stat_time_ns(entry.info.st_mtim);
    // The first match is taken whatever its time; on equal times the one listed earlier stays.
    if (!newest || time > newest_time) {
      // Keeps the name's raw bytes, not the lossy text used for matching, so that it still opens
      // the file.
      newest = entry.name;
      newest_time = time;
    }
  });
  return newest;
}

// A record that is no object, or a member that is no string, falls back to the general wording
// instead of throwing.
std::string failure_message(const ordered_json& record) {
  const auto member = [&](const char* key) -> const ordered_json* {
    if (!record.is_object()) return nullptr;
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? &*found : nullptr;
  };
  const std::string version = member("version") ? member("version")->get<std::string>() : "";
  const std::string reason = member("reason") ? member("reason")->get<std::string>() : "未知原因";
  if (!version.empty()) return fmt::format("更新到 v{} 失败：{}", version, reason);
  return fmt::format("自动更新失败：{}", reason);
}

}  // namespace

std::optional<std::string> take_update_failure(const fs::path& update_folder) {
  const std::optional<std::string> name = newest_failure_record(update_folder);
  if (!name) return std::nullopt;
  const fs::path record = update_folder / *name;
  const Result<std::string> text = platform::read_file(record);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  std::error_code ignored;
  // Removed before parsing, so a record with broken JSON is dropped without a message and does not
  // come back at the next start. One that cannot be read or is not UTF-8 stays.
  fs::remove(record, ignored);
  const Result<ordered_json> parsed = parse_json_strict(*text);
  if (!parsed) return std::nullopt;
  return failure_message(*parsed);
}

}  // namespace tovrel
