#include "app/commands/thumbnail_commands.h"

#include "core/cache/picture.h"
#include "core/display/thumbs.h"

namespace tovrel {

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
      {"generate_thumbnail", Runs::OnBlockingLane, generate_thumbnail},
  };
}

}  // namespace tovrel
