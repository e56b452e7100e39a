#include "app/startup/startup.h"

#include <fmt/format.h>
#include <pthread.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "app/commands/dispatcher.h"
#include "app/commands/update_commands.h"
#include "app/external/main_program.h"
#include "app/flags/flags_index.h"
#include "app/flags/index_flush_schedule.h"
#include "app/startup/app_config.h"
#include "app/startup/data_roots.h"
#include "app/startup/launch_options.h"
#include "app/startup/outside_launches.h"
#include "app/startup/process_modes.h"
#include "app/state/app_state.h"
#include "core/base/product_names.h"
#include "core/base/text.h"
#include "core/cache/cache_prune.h"
#include "core/cache/cache_state.h"
#include "core/decoders/heif_decoder.h"
#include "core/display/pipeline_state.h"
#include "core/platform/child_process.h"
#include "core/platform/known_folders.h"
#include "core/platform/logger.h"
#include "core/platform/path_names.h"
#include "core/platform/program_paths.h"
#include "shell/rendering.h"
#include "shell/shell.h"
#include "shell/single_instance.h"

namespace tovrel {
namespace {

constexpr const char* CACHE_FOLDER = "tovrel-cache";
constexpr std::uint64_t CACHE_MAX_AGE_SECONDS = 604'800;  // 7 days
constexpr size_t CONFIG_THREAD_STACK = 8 * 1024 * 1024;

// Folders in the shared temporary folder must be ours alone before we trust them with anything.
Probe root_probe() {
  const fs::path temp = platform::temp_dir();
  return [temp](const fs::path& folder) {
    if (is_inside(folder, temp) && !platform::ensure_private_dir(folder)) return false;
    return dir_writable(folder);
  };
}

// Tells the page whether its flags reach the disk.
constexpr const char* FLAGS_SAVE_EVENT = "flags-save-state";
constexpr const char* DISPLAY_STREAMING_EVENT = "display-streaming";

nlohmann::json flags_save_payload(const Status& saved) {
  if (saved) return {{"ok", true}, {"error", nullptr}};
  return {{"ok", false}, {"error", saved.error()}};
}

// Also removes what runs of earlier instances, cut short by their end, left in the temporary and
// cache folders.
void clean_cache(PipelineState& pipeline) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::uint64_t cutoff = now > static_cast<std::int64_t>(CACHE_MAX_AGE_SECONDS)
                                   ? static_cast<std::uint64_t>(now) - CACHE_MAX_AGE_SECONDS
                                   : 0;
  const fs::path root = pipeline.cache.root.path();
  pipeline.plugins.host.remove_stale_files(root);
  std::error_code error;
  if (fs::is_directory(root, error)) prune_old_files(root, cutoff);
}

// std::thread cannot choose its stack size; the configuration is built on an 8 MiB stack.
void run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& job) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* raw) -> void* {
        (*static_cast<const std::function<void()>*>(raw))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&job));
  pthread_attr_destroy(&attributes);
  if (started != 0) panic(fmt::format("failed to start the configuration thread: {}", std::strerror(started)));
  pthread_join(thread, nullptr);  // the job lives on our stack until the thread is done with it
}

// What the single-instance claim leaves this run: the claim itself when this is the first
// instance, or why the running one did not take this launch.
struct InstanceClaim {
  std::optional<shell::SingleInstance> instance;
  std::optional<std::string> hand_over_failure;
};

// A later launch hands its arguments to the window that runs and ends here, before it touches the
// data root. Without a private folder for the socket this run goes on unguarded: the data-root
// lock still keeps two runs off one root.
InstanceClaim claim_single_instance(const std::vector<std::string>& args) {
  const Result<fs::path> dir = instance_dir();
  if (!dir) {
    std::fprintf(stderr, "Tovrel: no single-instance folder: %s\n", dir.error().c_str());
    return {};
  }
  shell::LaunchMessage message{{}, {}};
  const auto exe = platform::executable_path();
  message.args.push_back(exe ? path_text(*exe) : PRODUCT_NAME);
  message.args.insert(message.args.end(), args.begin(), args.end());
  std::error_code error;
  message.working_dir = fs::current_path(error).string();
  auto claim = shell::SingleInstance::claim(*dir, message);
  if (std::holds_alternative<shell::SingleInstance::HandedOver>(claim)) {
    std::fflush(nullptr);
    _exit(0);
  }
  if (auto* failed = std::get_if<shell::SingleInstance::HandOverFailed>(&claim)) {
    return {std::nullopt, std::move(failed->reason)};
  }
  if (auto* refused = std::get_if<std::string>(&claim)) {
    std::fprintf(stderr, "Tovrel: single instance: %s\n", refused->c_str());
    return {};
  }
  return {std::move(std::get<shell::SingleInstance>(claim)), std::nullopt};
}

// A start that cannot go on says why, in the log and on the terminal, and ends.
[[noreturn]] void end_start(const std::string& message) {
  write_log("ERROR", "tovrel", message);
  std::fprintf(stderr, "Tovrel: %s\n", message.c_str());
  std::fflush(nullptr);
  _exit(1);
}

// Where this run keeps its data and its cache. The data root holds the log and is locked before
// anything else is done, so every later failure is written there and no second run shares it.
struct Roots {
  RootChoice data;
  UniqueFd data_root_lock;
  RootChoice cache;
};

Roots take_roots(const InstanceClaim& claim) {
  const Probe probe = root_probe();
  const fs::path temp = platform::temp_dir();
  const std::optional<fs::path> program_dir = exe_dir();
  RootChoice data = select_data_root({program_dir, roaming_app_data_dir(), temp, is_installed()}, probe);
  if (is_inside(data.root, temp)) data.root = private_temp_data_root(data.root);

  set_log_dir(data.root / "logs");
  install_panic_hook();
  // The running window holds the data root too; its lock would name the wrong cause.
  if (claim.hand_over_failure) end_start(fmt::format("无法把这次启动交给正在运行的岚舟: {}", *claim.hand_over_failure));
  Result<UniqueFd> data_root_lock = lock_data_root(data.root);
  if (!data_root_lock) end_start(data_root_lock.error());

  std::vector<fs::path> cache_candidates;
  if (program_dir) cache_candidates.push_back(*program_dir / CACHE_FOLDER);
  if (auto local = local_app_data_dir()) cache_candidates.push_back(*local / PRODUCT_NAME / CACHE_FOLDER);
  cache_candidates.push_back(temp / CACHE_FOLDER);
  const RootChoice cache = select_cache_root(cache_candidates, probe);
  return {std::move(data), std::move(data_root_lock).value(), cache};
}

// The one pipeline state of this run, which the commands reach through the application state.
// The cache cleanup is its first background task.
std::shared_ptr<PipelineState> start_pipeline(const Roots& roots, const LaunchOptions& options) {
  auto pipeline = std::make_shared<PipelineState>(
      PipelineSetup{.cache_root = roots.cache.root,
                    .image = {.extra_plugin_dir = options.components},
                    .plugins = {.extra_plugin_dir = options.components, .heif_decode = decode_heif_in_limited_child},
                    .probes_from = PluginProbesFrom::Host});
  pipeline->background.post([&state = *pipeline] { clean_cache(state); });
  return pipeline;
}

// Our threads beside the shell's, each with the owner that ends it.
struct Background {
  std::optional<shell::SingleInstance> instance;  // serves later launches once the window is up
  std::jthread index_loader;
  std::optional<IndexFlushSchedule> index_flusher;  // started once the shell can report its saves
};

// The settings, and the folder the page opens first, which they remember from now on; that folder.
std::optional<std::string> load_settings_into(AppState& state, const LaunchOptions& options) {
  TovrelSettings settings = load_settings(state.data_root);
  state.pipeline->image.BRIGHT_NATIVE.store(wants_native_brightness(settings));
  const std::optional<std::string> initial_folder = options.folder ? options.folder : settings.last_dir;
  if (initial_folder) {
    settings.last_dir = initial_folder;
    (void)save_settings(state.data_root, settings);  // a read-only data root must not stop the start
  }
  state.settings = std::make_shared<Guarded<TovrelSettings>>(std::move(settings));
  return initial_folder;
}

// What the commands find in the application state from the start: the roots, the settings, the
// flags index (still loading) and the launch values the page asks for; the folder opened first.
std::optional<std::string> load_state(AppState& state, Background& background, const Roots& roots,
                                      const LaunchOptions& options) {
  state.data_root = roots.data.root;
  state.data_root_fallback = roots.data.fallback;
  std::optional<std::string> initial_folder = load_settings_into(state, options);
  IndexLoad index = load_index_in_background(roots.data.root);
  state.index = std::move(index.store);
  background.index_loader = std::move(index.loader);
  state.startup.with([&](StartupArgs& startup) {
    startup = {options.files, options.folder, options.theme, options.accent};
  });
  return initial_folder;
}

void log_start(const Roots& roots, const std::optional<std::string>& initial_folder, const LaunchOptions& options) {
  write_log("INFO", "tovrel",
            format_startup_line({platform::executable_path(), roots.data.root, roots.data.fallback, roots.cache.root,
                                 roots.cache.fallback, initial_folder, plugin_roots(options.components),
                                 locate_main_exe(options.components)}));
}

shell::ShellConfig app_config_for(const std::vector<std::string>& args) {
  const bool automation = std::ranges::find(args, AUTOMATION_OPTION) != args.end();
  shell::ShellConfig config;
  run_on_thread_with_stack(CONFIG_THREAD_STACK, [&] { config = build_app_config(automation); });
  return config;
}

EmitEvent emitter_of(shell::Shell& app_shell) {
  return [&app_shell](const std::string& event, const json& payload) { app_shell.emit(event, payload); };
}

ShellServices services_of(shell::Shell& app_shell) {
  return {[&app_shell](int code) { app_shell.request_exit(code); },
          [&app_shell](std::function<void()> job) { app_shell.post_to_main(std::move(job)); },
          [&app_shell](bool low) { return app_shell.set_webview_memory_low(low); },
          [&app_shell](std::size_t count, const std::function<void(std::size_t)>& work) {
            app_shell.runtime().run_each(count, work, std::thread::hardware_concurrency());
          },
          emitter_of(app_shell)};
}

// The way out of a normal exit, on the event-loop thread: our own threads end, each before what it
// uses goes, and the flags set until the last moment reach flags.json. The commands still running
// on the shell's task runtime are not waited for: a screening batch holds the end for seconds (20
// pictures of 24 MP: 4 s) and a move of many files for minutes, and a flag command that holds
// the index is waited for by the last save anyway. They end with the process, as a kill would end
// them; every file they write goes through a temporary name.
void shut_down(Background& background, PipelineState& pipeline) {
  // The claim stays until the process ends: a new instance must not read flags.json before the
  // last save below.
  if (background.instance) background.instance->stop_serving();
  // A hung decode dies with us (its death signal), and so does whatever it started; none starts now.
  platform::kill_children_that_end_with_program();
  if (background.index_loader.joinable()) background.index_loader.join();
  // It can still fail (the log may be in the same failing folder), so it says so where it can.
  if (const Status saved = background.index_flusher->finish(); !saved) {
    std::fprintf(stderr, "Tovrel: %s\n", fmt::format("退出时旗标未能保存: {}", saved.error()).c_str());
  }
  // At most one display decode runs there; a prewarm stops at its next wait.
  pipeline.background.stop();
}

// The shell's handlers: commands, drags, and the way out; and the flusher, whose saves the page
// hears of.
void connect_shell(shell::Shell& app_shell, Dispatcher& dispatcher, AppState& state, Background& background) {
  app_shell.on_invoke([&dispatcher](shell::Invocation& call) { return dispatcher.dispatch(call); });
  const EmitEvent emit = emitter_of(app_shell);
  app_shell.on_window_event([emit](const shell::WindowEvent& event) { on_window_event(event, emit); });
  background.index_flusher.emplace(state.data_root, state.index, [emit](const Status& saved) {
    emit(FLAGS_SAVE_EVENT, flags_save_payload(saved));
  });
  app_shell.on_exit_request([&] { shut_down(background, *state.pipeline); });
  app_shell.on_setup(run_update_housekeeping);
  // A display file is served while it is written, and the page hears of it as it begins, so the
  // web view has its bytes as the last is written.
  DisplayStreams& streams = state.pipeline->display_streams;
  app_shell.serve_live_files([&streams](const std::string& path) { return streams.find(path); });
  streams.on_open([emit](const std::string& picture, const std::string& file) {
    emit(DISPLAY_STREAMING_EVENT, json{{"file", lossy_utf8(file)}, {"path", lossy_utf8(picture)}});
  });
}

// The window, and then later launches, which reach it through its event loop.
void open_window(shell::Shell& app_shell, AppState& state, Background& background) {
  if (const Status built = app_shell.build(); !built) panic(fmt::format("岚舟启动失败: {}", built.error()));
  if (!background.instance) return;
  const EmitEvent emit = emitter_of(app_shell);
  const Status serving = background.instance->serve([&state, &app_shell, emit](shell::LaunchMessage message) {
    on_second_instance(state, message.args, message.working_dir, emit);
    app_shell.present_window();
  });
  if (!serving) std::fprintf(stderr, "Tovrel: single instance: %s\n", serving.error().c_str());
}

}  // namespace

void run(const std::vector<std::string>& args) {
  shell::choose_rendering_before_threads();
  shell::choose_web_allocator_before_threads();
  const LaunchOptions options = parse_launch_args(args);
  InstanceClaim claim = claim_single_instance(args);
  const Roots roots = take_roots(claim);
  // run never returns (the process ends through _exit), so these locals live as long as the
  // process; the exit request ends their threads in order.
  Background background{.instance = std::move(claim.instance), .index_loader = {}, .index_flusher = {}};
  AppState state{.pipeline = start_pipeline(roots, options)};
  const std::optional<std::string> initial_folder = load_state(state, background, roots, options);
  log_start(roots, initial_folder, options);

  shell::Shell app_shell(app_config_for(args));
  Dispatcher dispatcher(command_table(), state, services_of(app_shell), app_shell.runtime());
  connect_shell(app_shell, dispatcher, state, background);
  open_window(app_shell, state, background);
  app_shell.run();
}

}  // namespace tovrel
