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

nlohmann::json flags_save_payload(const Status& saved) {
  if (saved) return {{"ok", true}, {"error", nullptr}};
  return {{"ok", false}, {"error", saved.error()}};
}

// Also removes what runs of earlier instances, cut short by their end, left in the temporary and
// cache folders.
void cache_cleanup_thread(std::shared_ptr<PipelineState> pipeline) {
  const CacheState* cache = &pipeline->cache;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::uint64_t cutoff = now > static_cast<std::int64_t>(CACHE_MAX_AGE_SECONDS)
                                   ? static_cast<std::uint64_t>(now) - CACHE_MAX_AGE_SECONDS
                                   : 0;
  const fs::path root = cache->root.path();
  pipeline->plugins.host.remove_stale_files(root);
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

}  // namespace

void run(const std::vector<std::string>& args) {
  shell::choose_rendering_before_threads();
  const LaunchOptions options = parse_launch_args(args);
  InstanceClaim claim = claim_single_instance(args);
  std::optional<shell::SingleInstance>& instance = claim.instance;

  const Probe probe = root_probe();
  const fs::path temp = platform::temp_dir();
  const std::optional<fs::path> program_dir = exe_dir();
  RootChoice data = select_data_root({program_dir, roaming_app_data_dir(), temp, is_installed()}, probe);
  if (is_inside(data.root, temp)) data.root = private_temp_data_root(data.root);

  set_log_dir(data.root / "logs");
  install_panic_hook();
  // The running window holds the data root too; its lock would name the wrong cause.
  if (claim.hand_over_failure) end_start(fmt::format("无法把这次启动交给正在运行的岚舟: {}", *claim.hand_over_failure));
  const Result<UniqueFd> data_root_lock = lock_data_root(data.root);
  if (!data_root_lock) end_start(data_root_lock.error());

  std::vector<fs::path> cache_candidates;
  if (program_dir) cache_candidates.push_back(*program_dir / CACHE_FOLDER);
  if (auto local = local_app_data_dir()) cache_candidates.push_back(*local / PRODUCT_NAME / CACHE_FOLDER);
  cache_candidates.push_back(temp / CACHE_FOLDER);
  const RootChoice cache = select_cache_root(cache_candidates, probe);

  // The one pipeline state of this run; the commands reach it through the application state.
  AppState state{.pipeline = std::make_shared<PipelineState>(
                     PipelineSetup{.cache_root = cache.root,
                                   .image = {.extra_plugin_dir = options.components},
                                   .plugins = {.extra_plugin_dir = options.components,
                                               .heif_decode = decode_heif_in_limited_child},
                                   .probes_from = PluginProbesFrom::Host})};
  std::thread(cache_cleanup_thread, state.pipeline).detach();

  state.data_root = data.root;
  state.data_root_fallback = data.fallback;
  TovrelSettings settings = load_settings(data.root);
  state.pipeline->image.BRIGHT_NATIVE.store(wants_native_brightness(settings));

  const std::optional<std::string> initial_folder = options.folder ? options.folder : settings.last_dir;
  if (initial_folder) {
    settings.last_dir = initial_folder;
    (void)save_settings(data.root, settings);  // a read-only data root must not stop the start
  }
  state.settings = std::make_shared<Guarded<TovrelSettings>>(std::move(settings));
  state.index = load_index_in_background(data.root);
  state.startup.with([&](StartupArgs& startup) {
    startup = {options.files, options.folder, options.theme, options.accent};
  });

  write_log("INFO", "tovrel",
            format_startup_line({platform::executable_path(), data.root, data.fallback, cache.root, cache.fallback,
                                 initial_folder, plugin_roots(options.components),
                                 locate_main_exe(options.components)}));

  const bool automation = std::ranges::find(args, AUTOMATION_OPTION) != args.end();
  shell::ShellConfig config;
  run_on_thread_with_stack(CONFIG_THREAD_STACK, [&] { config = build_app_config(automation); });

  // run never returns (the process ends through _exit), so these locals live as long as the process.
  shell::Shell app_shell(std::move(config));
  Dispatcher dispatcher(command_table(), state,
                        ShellServices{[&app_shell](int code) { app_shell.request_exit(code); },
                                      [&app_shell](std::function<void()> job) { app_shell.post_to_main(std::move(job)); },
                                      [&app_shell](bool low) { return app_shell.set_webview_memory_low(low); },
                                      [&app_shell](std::size_t count, const std::function<void(std::size_t)>& work) {
                                        app_shell.runtime().run_each(count, work, std::thread::hardware_concurrency());
                                      },
                                      [&app_shell](const std::string& event, const json& payload) {
                                        app_shell.emit(event, payload);
                                      }},
                        app_shell.runtime());
  app_shell.on_invoke([&dispatcher](shell::Invocation& call) { return dispatcher.dispatch(call); });
  const EmitEvent emit = [&app_shell](const std::string& event, const json& payload) { app_shell.emit(event, payload); };
  app_shell.on_window_event([emit](const shell::WindowEvent& event) { on_window_event(event, emit); });
  std::thread(index_flush_thread, IndexFlusher(data.root, state.index, [emit](const Status& saved) {
                emit(FLAGS_SAVE_EVENT, flags_save_payload(saved));
              })).detach();
  // Flags set in the last 800 ms are not on disk yet: the exit request writes them, and says so
  // where it still can (the log may be in the same failing folder) when it cannot.
  app_shell.on_exit_request([&state] {
    // A hung decode dies with us (its death signal), and so does whatever it started.
    platform::kill_children_that_end_with_program();
    if (const Status saved = flush_index_if_dirty(state.data_root, *state.index); !saved) {
      std::fprintf(stderr, "Tovrel: %s\n", fmt::format("退出时旗标未能保存: {}", saved.error()).c_str());
    }
  });
  app_shell.on_setup(run_update_housekeeping);
  if (const Status built = app_shell.build(); !built) panic(fmt::format("岚舟启动失败: {}", built.error()));
  if (instance) {
    instance->serve([&state, &app_shell, emit](shell::LaunchMessage message) {
      on_second_instance(state, message.args, message.working_dir, emit);
      app_shell.present_window();
    });
  }
  app_shell.run();
}

}  // namespace tovrel
