// The package download: transfer with progress and cancel, size and SHA-256 check, extraction of
// the new executable, reusing what an earlier run already verified.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "app/update/update_manifest.h"
#include "app/update/update_state.h"
#include "core/base/result.h"

namespace tovrel {

namespace fs = std::filesystem;

// 64 lower-case hexadecimal digits.
Result<std::string> sha256_file_hex(const fs::path& path);

struct DownloadedUpdate {
  fs::path exe;
  std::uint64_t size;
};

struct DownloadSetup {
  // Asked only once the state lets a download start: its error ends the download.
  std::function<Result<fs::path>()> update_folder;
  net::HttpsSettings https;  // time-outs and redirects are the download's own
  UpdateEmitter emit{};
};

Result<DownloadedUpdate> download_update_body(const UpdateManifest& manifest, UpdateState& state,
                                              const DownloadSetup& setup);

// The whole command: one download at a time, its outcome recorded in the state.
Status download_update(UpdateState& state, const DownloadSetup& setup);

}  // namespace tovrel
