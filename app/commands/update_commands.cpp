/*
 * Puts the updater's steps in a table of commands the page can call, each turning the update
 * code's result into a reply. Most of them work on one shared update state: the manifest check
 * records the version it found there, and status, cancel, download and apply are handed that same
 * object. Commands that fetch, download or apply run on the blocking pool, the rest on the event
 * loop. Start-up housekeeping stands outside the table and works on the update folder.
 */
#include "app/commands/update_commands.h"

#include <fmt/format.h>

#include "app/state/version.h"
#include "app/update/update_download.h"
#include "app/update/update_folder.h"
#include "app/update/update_launch.h"
#include "app/update/update_manifest.h"
#include "app/update/update_recovery.h"
#include "app/update/update_state.h"
#include "core/platform/known_folders.h"

namespace tovrel {
namespace {

// The build's own update host, version and trusted certificate.
net::HttpsSettings program_https_settings() { return {.extra_ca = UPDATE_TEST_CA}; }

ManifestSource program_manifest_source() {
  return {fmt::format("https://{}/p/tovrel/update.json", UPDATE_HOST), PROGRAM_VERSION, program_https_settings()};
}

// The download's own time-outs are longer than a small fetch's, and a redirect is an error there.
net::HttpsSettings download_https_settings() {
  net::HttpsSettings settings = program_https_settings();
  settings.connect_timeout_ms = 30'000;
  settings.stall_timeout_s = 30;
  settings.redirects = net::Redirects::Refuse;
  settings.read_size = 65'536;
  return settings;
}

Result<Reply> update_state_cmd(const Args&, CommandContext& context) {
  TOVREL_TRY(ordered_json status, update_status(*context.app.update));
  return Reply{std::move(status)};
}

Result<Reply> cancel_update_cmd(const Args&, CommandContext& context) {
  // Only raises a flag and answers at once, so the reply does not mean that a running download has
  // already ended.
  context.app.update->cancel.store(true);
  return Reply{json(nullptr)};
}

Result<Reply> take_update_failure_cmd(const Args&, CommandContext&) {
  const Result<fs::path> folder = update_dir();
  // An update folder that cannot be determined gives null, the same answer as no recorded failure.
  if (!folder) return Reply{json(nullptr)};
  const auto message = take_update_failure(*folder);
  return Reply{message ? json(*message) : json(nullptr)};
}

Result<Reply> check_update_cmd(const Args& args, CommandContext&) {
  TOVREL_TRY(const std::string url, args.required<std::string>("url"));
  TOVREL_TRY(std::string body, check_update_body(url, program_https_settings()));
  return Reply{json(std::move(body))};
}

Result<Reply> check_update_manifest_cmd(const Args&, CommandContext& context) {
  TOVREL_TRY(const std::optional<UpdateManifest> found, fetch_update_manifest(program_manifest_source()));
  // The fetch above has ended before with_inner is entered, so the network wait stays out of the
  // access to the shared state.
  return context.app.update->with_inner([&](UpdateInner& inner) -> Reply {
    if (!found) {
      // A fresh UpdateInner drops the manifest, the ready program, the counts and the error;
      // downloading alone is carried over, since a check must not alter the mark of a download
      // under way.
      inner = UpdateInner{.downloading = inner.downloading};
      return Reply{json(nullptr)};
    }
    // Finding the same version again keeps the ready program and the byte counts. If 1.2 was
    // stored and 1.3 is found, they belong to 1.2 and are dropped.
    if (!inner.manifest || inner.manifest->version != found->version) {
      inner.ready_exe.reset();
      inner.received = 0;
      inner.total = 0;
    }
    inner.manifest = *found;
    inner.error.reset();
    return Reply{manifest_json(*found)};
  });
}

Result<Reply> download_update_cmd(const Args&, CommandContext& context) {
  TOVREL_CHECK(download_update(*context.app.update, {update_dir, download_https_settings(), context.shell.emit}));
  return Reply{json(nullptr)};
}

Result<Reply> apply_update_cmd(const Args&, CommandContext& context) {
  TOVREL_CHECK(apply_update(*context.app.update, {platform::executable_path(), update_dir(), platform::temp_dir()}));
  return Reply{json(nullptr)};
}

}  // namespace

std::vector<Command> update_commands() {
  return {
      {"update_state_cmd", Runs::OnEventLoop, update_state_cmd},
      {"cancel_update_cmd", Runs::OnEventLoop, cancel_update_cmd},
      {"take_update_failure_cmd", Runs::OnEventLoop, take_update_failure_cmd},
      {"check_update_cmd", Runs::OnBlockingPool, check_update_cmd},
      {"check_update_manifest_cmd", Runs::OnBlockingPool, check_update_manifest_cmd},
      {"download_update_cmd", Runs::OnBlockingPool, download_update_cmd},
      {"apply_update_cmd", Runs::OnBlockingPool, apply_update_cmd},
  };
}

void run_update_housekeeping() {
  const Result<fs::path> folder = update_dir();
  if (!folder) return;
  // Runs before the general housekeeping on the same folder. When our own path is unknown this
  // step alone is skipped.
  if (const Result<fs::path> self = platform::executable_path()) finish_cut_short_update(*folder, PROGRAM_VERSION, *self);
  update_startup_housekeeping(*folder, PROGRAM_VERSION, std::chrono::system_clock::now());
}

}  // namespace tovrel
