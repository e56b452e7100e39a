#include "app/commands/thumbnail_commands.h"

#include "core/cache/picture.h"
#include "core/display/thumbs.h"

namespace tovrel {

namespace {

// A stand-in the single view shows while the display file is made, or is about to show: the user
// waits for it, so it goes before the display files being made, which would hold it back.
bool stand_in_waited_for(const Args& args) {
  const Result<std::optional<bool>> stand_in = args.optional<bool>("standIn");
  return stand_in.ok() && stand_in.value().value_or(false);
}

}  // namespace

Result<Reply> generate_thumbnail(const Args& args, CommandContext& context) {
  TOVREL_TRY(const std::string path, args.required_path("path"));
  TOVREL_TRY(const std::optional<std::uint32_t> max_size, args.optional<std::uint32_t>("maxSize"));
  Picture picture = Picture::at(path);
  TOVREL_TRY(ThumbnailBytes bytes,
             make_thumbnail(*context.app.pipeline, picture, max_size.value_or(DEFAULT_THUMB_SIZE)));
  return Reply{shell::Bytes(std::move(bytes))};
}

std::vector<Command> thumbnail_commands() {
  return {
      {"generate_thumbnail", Runs::OnBlockingLane, generate_thumbnail, stand_in_waited_for},
  };
}

}  // namespace tovrel
