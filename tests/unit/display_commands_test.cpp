/*
 * Runs the display commands on copies of fixture pictures in a temporary folder that also holds
 * the preview cache. A call goes straight to the command's body through the fixture's helper, with
 * one AppState and one context for the whole test, and the answer is compared as JSON. Where a
 * command needs the shell, the test puts a callback into the context before the call.
 */
#include "app/commands/display_commands.h"

#include <gtest/gtest.h>

#include "core/display/pipeline_state.h"
#include "core/image/image_loader.h"
#include "core/image/plugin_message.h"
#include "fixture_support.h"
#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class DisplayCommands : public ::testing::Test {
 protected:
  // Skips the dispatcher: the name only labels the arguments, and the body runs on the test's own
  // thread.
  Result<Reply> call(CommandBody body, const char* name, json args) { return body(Args(name, std::move(args)), context_); }

  // The command is given a copy, so the shared fixture stays as it is; overwriting lets a test ask
  // for the same picture twice.
  fs::path picture(const std::string& fixture) {
    fs::create_directories(dir_ / "pictures");
    const fs::path copy = dir_ / "pictures" / fixture;
    fs::copy_file(testing::fixture_path(fixture), copy, fs::copy_options::overwrite_existing);
    return copy;
  }

  // Declared first because the cache root below is made from it. Members go in reverse order, so
  // the folder outlasts the state that uses it.
  TempDir dir_;
  AppState app_{.pipeline = std::make_shared<PipelineState>(PipelineSetup{.cache_root = dir_ / "cache"})};
  CommandContext context_{app_, {}};
};

TEST_F(DisplayCommands, TheTierIsAtLeast512And2048WhenAbsent) {
  // An absent size and a size of 0 differ: the first gives 2048, the second is raised to 512. 513
  // stays 513, so sizes above the minimum are not rounded to steps.
  const struct {
    std::optional<std::uint32_t> asked;
    std::uint32_t tier;
  } cases[] = {{std::nullopt, 2048}, {0, 512}, {300, 512}, {512, 512}, {513, 513}, {4096, 4096}};
  // For the absent size the message shows 4294967295, which is -1 turned into an unsigned number.
  for (const auto& c : cases) EXPECT_EQ(display_tier(c.asked), c.tier) << c.asked.value_or(-1);
}

TEST_F(DisplayCommands, GetDisplayImageAnswersTheFiveMembers) {
  const fs::path jpeg = picture("display-o6.jpg");
  const Result<Reply> small = call(get_display_image, "get_display_image", {{"path", jpeg.native()}});
  ASSERT_TRUE(small) << small.error();
  // With no size asked the tier is 2048, and the 640 px picture fits in it, so its own path is
  // answered. Comparing the whole object also fails on a sixth member.
  EXPECT_EQ(std::get<json>(*small),
            (json{{"isPreview", false}, {"path", jpeg.native()}, {"quick", false}, {"srcHeight", 640}, {"srcWidth", 480}}));

  // Asked below the smallest tier, the 640 px picture is scaled to 512, not to 100.
  const Result<Reply> tiny = call(get_display_image, "get_display_image", {{"path", jpeg.native()}, {"maxLong", 100}});
  ASSERT_TRUE(tiny);
  const json& preview = std::get<json>(*tiny);
  EXPECT_EQ(preview["isPreview"], true);
  // The source's width, not the preview's: scaling 640 to 512 makes the preview 384 wide.
  EXPECT_EQ(preview["srcWidth"], 480);
  const Result<ImageHeader> file = read_image_header(preview["path"].get<std::string>(), FormatBy::Extension);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->height, 512u);

  const fs::path tiff = picture("display.tif");
  const Result<Reply> converted = call(get_display_image, "get_display_image", {{"path", tiff.native()}});
  ASSERT_TRUE(converted);
  EXPECT_NE(std::get<json>(*converted)["path"], tiff.native()) << "a TIFF is never answered as it is";
  // isPreview tells of a picture scaled down, not of another file being answered: the converted
  // TIFF has a new path and still says false.
  EXPECT_EQ(std::get<json>(*converted)["isPreview"], false);

  // The size is read as an unsigned number, so -1 is an error and is not taken as absent.
  EXPECT_FALSE(call(get_display_image, "get_display_image", {{"path", jpeg.native()}, {"maxLong", -1}}));
  EXPECT_FALSE(call(get_display_image, "get_display_image", json::object()));
}

TEST_F(DisplayCommands, GetViewablePathConvertsOnlyWhatNeedsIt) {
  const fs::path jpeg = picture("display-o6.jpg");
  const Result<Reply> same = call(get_viewable_path_cmd, "get_viewable_path_cmd", {{"path", jpeg.native()}});
  ASSERT_TRUE(same);
  EXPECT_EQ(std::get<json>(*same), jpeg.native());

  // The content is no picture at all, yet the error must be the one about the missing plugin and
  // not one about unreadable data.
  testing::write_text(dir_ / "pictures" / "shot.cr2", "RAW bytes");
  const Result<Reply> raw =
      call(get_viewable_path_cmd, "get_viewable_path_cmd", {{"path", (dir_ / "pictures" / "shot.cr2").native()}});
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error(), RAW_PLUGIN_MISSING_TEXT);
}

TEST_F(DisplayCommands, PrewarmAnswersNullAndAlwaysStartsANewGeneration) {
  // Read before the call, so the test needs no fixed starting number.
  const std::uint64_t before = app_.pipeline->CURRENT_PREWARM_GENERATION.copy();
  const Result<Reply> empty = call(prewarm_neighbors, "prewarm_neighbors", {{"paths", json::array()}});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::get<json>(*empty).is_null());
  // Even an empty list moves the generation on by one.
  EXPECT_EQ(app_.pipeline->CURRENT_PREWARM_GENERATION.copy(), before + 1);
  EXPECT_FALSE(call(prewarm_neighbors, "prewarm_neighbors", {{"paths", {1, 2}}}));
}

TEST_F(DisplayCommands, WebviewMemoryIsThreeNumbers) {
  // The context has no shell callbacks here, and the command still answers, with zeros.
  const Result<Reply> answer = call(webview_memory_mb, "webview_memory_mb", json::object());
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::get<json>(*answer), (json{{"privateMb", 0}, {"procs", 0}, {"workingMb", 0}}));
}

TEST_F(DisplayCommands, SetWebviewMemoryLowHandsTheLevelToTheShell) {
  std::vector<bool> asked;
  // Records each level in the order it comes, which shows that false is passed on as well as true.
  context_.shell.set_webview_memory_low = [&](bool low) -> Status {
    asked.push_back(low);
    return {};
  };
  EXPECT_TRUE(call(set_webview_memory_low, "set_webview_memory_low", {{"low", true}}));
  EXPECT_TRUE(call(set_webview_memory_low, "set_webview_memory_low", {{"low", false}}));
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));
  EXPECT_FALSE(call(set_webview_memory_low, "set_webview_memory_low", json::object()));

  // Replaces the recorder with a shell that refuses; its error text has to reach the caller word
  // for word.
  context_.shell.set_webview_memory_low = [](bool) -> Status { return fail("no window"); };
  const Result<Reply> refused = call(set_webview_memory_low, "set_webview_memory_low", {{"low", true}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no window");
}

}  // namespace
}  // namespace tovrel
