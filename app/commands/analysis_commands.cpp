/*
 * Reads facts about pictures for the page: each body checks its arguments, hands the reading to
 * the analysis core and wraps what comes back as JSON. A failed check or a failed read returns its
 * error at once.
 */
#include "app/commands/analysis_commands.h"

#include "app/commands/flag_query_args.h"
#include "core/analysis/analyze_batch.h"
#include "core/analysis/histogram.h"
#include "core/analysis/image_info.h"

namespace tovrel {

Result<Reply> image_info(const Args& args, CommandContext& context) {
  TOVREL_TRY(const std::string path, args.required_path("path"));
  TOVREL_TRY(const ImageInfo info, read_image_info(*context.app.pipeline, path));
  return Reply{image_info_json(info)};
}

Result<Reply> histogram(const Args& args, CommandContext& context) {
  TOVREL_TRY(const std::string path, args.required_path("path"));
  TOVREL_TRY(const RgbHistogram counts, compute_histogram(context.app.pipeline, path));
  json answer = json::array();
  for (const auto& channel : counts) answer.push_back(channel);
  return Reply{std::move(answer)};
}

Result<Reply> analyze_images(const Args& args, CommandContext& context) {
  TOVREL_TRY(const std::vector<FlagQuery> queries, parse_flag_queries(args, "items"));
  std::vector<AnalyzeItem> items;
  items.reserve(queries.size());
  for (const FlagQuery& query : queries) items.push_back({query.path, query.size, query.mtime});
  return Reply{analyze_images_blocking(*context.app.analysis, context.app.pipeline, context.app.data_root, items)};
}

// The two commands that take one path set the picture-on-screen flag without an ahead test, so
// each of their calls counts as being about that picture. A call of analyze_images never
// supersedes another.
std::vector<Command> analysis_commands() {
  return {
      {"image_info", Runs::OnBlockingPool, image_info, nullptr, true},
      {"histogram", Runs::OnBlockingPool, histogram, nullptr, true},
      {"analyze_images", Runs::OnBlockingPool, analyze_images},
  };
}

}  // namespace tovrel
