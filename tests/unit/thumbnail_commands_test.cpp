/*
 * Runs the thumbnail command with JSON arguments and checks both kinds of answer. The fixture's
 * call() wraps the arguments and hands them over with a context whose pipeline caches into a
 * temporary folder. Good answers are measured through the header of the returned JPEG, bad ones by
 * how their text begins.
 */
#include "app/commands/thumbnail_commands.h"

#include <gtest/gtest.h>

#include "core/decoders/decoders.h"
#include "core/display/pipeline_state.h"
#include "fixture_support.h"
#include "test_support.h"

namespace tovrel {
namespace {

using testing::TempDir;

const std::string GRADIENT = std::string(TOVREL_FIXTURE_DIR) + "/gradient.png";  // 37 × 21

class ThumbnailCommand : public ::testing::Test {
 protected:
  Result<Reply> call(json args) { return generate_thumbnail(Args("generate_thumbnail", std::move(args)), context_); }

  // The order of these members matters: app_ takes the folder's path and context_ takes app_, so
  // the folder is made first and removed last.
  TempDir cache_;
  AppState app_{.pipeline = std::make_shared<PipelineState>(PipelineSetup{.cache_root = cache_.path()})};
  CommandContext context_{app_, {}};
};

TEST_F(ThumbnailCommand, AnswersTheJpegBytesAt400UnlessToldOtherwise) {
  // The short side follows the ratio and is rounded: 21 × 400 / 37 = 227.03 gives 227, 21 × 160 /
  // 37 = 90.8 gives 91.
  const struct {
    json args;
    std::uint32_t width, height;
  } cases[] = {
      {{{"path", GRADIENT}}, 400, 227},
      {{{"path", GRADIENT}, {"maxSize", nullptr}}, 400, 227},
      {{{"path", GRADIENT}, {"maxSize", 160}}, 160, 91},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const Result<Reply> answer = call(c.args);
    ASSERT_TRUE(answer) << answer.error();
    const shell::Bytes& bytes = std::get<shell::Bytes>(*answer);
    ByteSource source = ByteSource::from_memory(bytes);
    const Result<HeaderInfo> header = JPEG_DECODER.header(source);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, c.width);
    EXPECT_EQ(header->height, c.height);
  }
}

TEST_F(ThumbnailCommand, RejectsBadArgumentsAndPassesThumbnailErrorsOn) {
  const struct {
    json args;
    std::string error;
  } cases[] = {
      {json::object(), "invalid args `path` for command `generate_thumbnail`: missing required key"},
      {{{"path", 7}}, "invalid args `path` for command `generate_thumbnail`: expected a string"},
      {{{"path", GRADIENT}, {"maxSize", -1}}, "invalid args `maxSize` for command `generate_thumbnail`: "},
      {{{"path", GRADIENT}, {"maxSize", 1.5}}, "invalid args `maxSize` for command `generate_thumbnail`: "},
      {{{"path", GRADIENT}, {"maxSize", "400"}}, "invalid args `maxSize` for command `generate_thumbnail`: "},
      {{{"path", "/nowhere/notes.txt"}}, "不支持的图片格式"},
      {{{"path", GRADIENT}, {"maxSize", 65536}}, "缩略图编码失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const Result<Reply> answer = call(c.args);
    ASSERT_FALSE(answer);
    // Searching from position 0 backwards can match at the very start or not at all, so this is a
    // prefix test; expected texts that end in a colon leave the detail open.
    EXPECT_EQ(answer.error().rfind(c.error, 0), 0u) << answer.error();
  }
}

}  // namespace
}  // namespace tovrel
