// The application's shared state, created once by start-up and handed to every command.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/flags/flags_index.h"
#include "app/state/settings.h"
#include "app/update/update_state.h"
#include "core/analysis/analyze_batch.h"
#include "core/base/guarded.h"
#include "core/display/pipeline_state.h"
#include "core/platform/program_paths.h"
#include "core/platform/winreg.h"

namespace tovrel {

namespace fs = std::filesystem;

// The part of the launch options the page reads at start; a second launch overwrites it piecewise.
struct StartupArgs {
  std::vector<std::string> files;
  std::optional<std::string> folder;
  std::optional<std::string> theme;
  std::optional<std::string> accent;
};

// What the commands that reach outside the program ask: the registry (empty here)
// and the program that opens a folder in the file manager. Tests put fakes in.
struct OutsideWorld {
  winreg::Registry registry = winreg::system_registry();
  winreg::EnvLookup env = winreg::process_environment;
  fs::path folder_opener = "/usr/bin/xdg-open";
  // Where the program and its plug-in roots are; none: the running program's own places.
  std::optional<ProgramLocation> location{};
  std::optional<fs::path> exe{};
};

struct AppState {
  fs::path data_root{};
  std::optional<fs::path> data_root_fallback{};  // the first candidate, when start-up had to take another
  std::shared_ptr<Guarded<TovrelSettings>> settings = std::make_shared<Guarded<TovrelSettings>>();
  std::shared_ptr<FlagStore> index = std::make_shared<FlagStore>();  // also held by the flusher
  Guarded<StartupArgs> startup{};
  // The image pipeline's state; also held by every background thread the pipeline starts.
  std::shared_ptr<PipelineState> pipeline = std::make_shared<PipelineState>();
  // The screening's one-batch-at-a-time lock, its analysis cache and its prune clock.
  std::shared_ptr<AnalysisState> analysis = std::make_shared<AnalysisState>();
  OutsideWorld outside{};
  std::shared_ptr<UpdateState> update = std::make_shared<UpdateState>();
};

}  // namespace tovrel
