/*
 * Prepares pictures for the single view and answers with the path of a file to show, not with its
 * pixels. A request the user waits for first names its picture in the pipeline's on_screen. The
 * neighbour prewarm shares that pipeline and the tier rule, and a generation number tells its runs
 * apart. The web view's memory commands stand beside these and leave the pipeline alone.
 */
#include "app/commands/display_commands.h"

#include <algorithm>
#include <string>

#include "core/base/text.h"
#include "core/cache/picture.h"
#include "core/display/display.h"
#include "core/display/prewarm.h"
#include "core/platform/process_memory.h"

namespace tovrel {

namespace {

constexpr std::uint32_t DEFAULT_TIER = 2048;
constexpr std::uint32_t SMALLEST_TIER = 512;

// The single view's request for the picture on screen; its later call that asks for the background
// refinement (bgDecode) is not waited for.
bool display_waited_for(const Args& args) {
  // A missing bgDecode counts as true, so only an explicit false marks a call as waited for. One
  // of the wrong kind gives false here, and get_display_image then rejects the call with the
  // reason.
  const Result<std::optional<bool>> bg_decode = args.optional<bool>("bgDecode");
  return bg_decode.ok() && !bg_decode.value().value_or(true);
}

}  // namespace

std::uint32_t display_tier(std::optional<std::uint32_t> max_long) {
  // The minimum applies only to a size that was sent: 300 becomes 512, 3000 stays 3000, and a
  // missing one gives 2048. There is no upper limit here.
  return max_long ? std::max(*max_long, SMALLEST_TIER) : DEFAULT_TIER;
}

// All four arguments are read before on_screen changes, so a malformed call does not disturb the
// work for the picture now shown.
Result<Reply> get_display_image(const Args& args, CommandContext& context) {
  TOVREL_TRY(const std::string path, args.required_path("path"));
  TOVREL_TRY(const std::optional<std::uint32_t> max_long, args.optional<std::uint32_t>("maxLong"));
  TOVREL_TRY(const std::optional<bool> allow_prefetch, args.optional<bool>("allowPrefetch"));
  TOVREL_TRY(const std::optional<bool> bg_decode, args.optional<bool>("bgDecode"));
  // The picture the user now waits for: background work of the pictures before is called off.
  if (display_waited_for(args)) context.app.pipeline->on_screen.show(path);
  Picture picture = Picture::at(path);
  // The two switches default differently when absent: background refinement is on, the full decode
  // in the background is off.
  TOVREL_TRY(const DisplayImage shown, prepare_display(*context.app.pipeline, picture, display_tier(max_long),
                                                       {.allow_background_full = allow_prefetch.value_or(false),
                                                        .quick = true,
                                                        .refine_in_background = bg_decode.value_or(true)}));
  return Reply{json{{"isPreview", shown.is_preview},
                    {"path", shown.file},
                    {"quick", shown.quick},
                    {"srcHeight", shown.height},
                    {"srcWidth", shown.width}}};
}

Result<Reply> get_viewable_path_cmd(const Args& args, CommandContext& context) {
  TOVREL_TRY(const std::string path, args.required_path("path"));
  Picture picture = Picture::at(path);
  TOVREL_TRY(const std::string viewable, convert_for_view(*context.app.pipeline, picture));
  return Reply{json(lossy_utf8(viewable))};
}

Result<Reply> prewarm_neighbors(const Args& args, CommandContext& context) {
  TOVREL_TRY(const std::vector<std::string> paths, args.required_paths("paths"));
  TOVREL_TRY(const std::optional<std::uint32_t> max_long, args.optional<std::uint32_t>("maxLong"));
  // Every call, an empty list too, makes the running prewarm stop at its next check.
  const std::uint64_t generation = begin_prewarm_generation(*context.app.pipeline);
  // The job carries the generation just begun, so the next call outdates it by beginning another.
  // An empty list starts no worker and so serves purely to stop the running one. The tier follows
  // the rule of get_display_image, so equal maxLong values lead to equal tiers.
  if (!paths.empty()) {
    start_prewarm_worker(*context.app.pipeline,
                         PrewarmJob{{paths.begin(), paths.end()}, generation, display_tier(max_long), {}});
  }
  return Reply{json(nullptr)};
}

Result<Reply> webview_memory_mb(const Args&, CommandContext&) {
  const platform::WebviewMemory memory = platform::webview_memory();
  return Reply{json{{"privateMb", memory.private_mb}, {"procs", memory.procs}, {"workingMb", memory.working_mb}}};
}

Result<Reply> set_webview_memory_low(const Args& args, CommandContext& context) {
  TOVREL_TRY(const bool low, args.required<bool>("low"));
  // Tested first because calling an empty std::function throws std::bad_function_call.
  if (!context.shell.set_webview_memory_low) return fail("set_webview_memory_low: there is no window with a web view");
  TOVREL_CHECK(context.shell.set_webview_memory_low(low));
  return Reply{json(nullptr)};
}

// The two commands that produce a file to show each get a lane of their own, so a burst of one
// does not hold up the other's lane. For get_display_image the ahead test also decides which calls
// can supersede older ones.
std::vector<Command> display_commands() {
  return {
      {"get_display_image", Runs::OnBlockingLane, get_display_image, display_waited_for, true},
      {"get_viewable_path_cmd", Runs::OnBlockingLane, get_viewable_path_cmd},
      {"prewarm_neighbors", Runs::InTask, prewarm_neighbors},
      {"webview_memory_mb", Runs::InTask, webview_memory_mb},
      {"set_webview_memory_low", Runs::InTask, set_webview_memory_low},
  };
}

}  // namespace tovrel
