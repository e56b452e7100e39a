/*
 * Finds a picture's displayed size by running FFmpeg on it and searching the text it prints to
 * standard error. The first plausible WxH gives the sides, and a rotation line anywhere in the
 * text can swap them. A missing program, a failed run and a text without a size all give the same
 * empty answer.
 */
#include "core/plugins/ffmpeg_probe.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/plugins/plugin_output.h"

namespace tovrel {
namespace {

// Codec tags ("0x31637661") and tiny sizes are no picture sizes.
constexpr std::uint32_t MIN_PROBED_SIDE = 16;
constexpr double QUARTER_TURN_TOLERANCE = 1.0;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The whole text must be digits that fit 32 bits: from_chars reports an overflow, and the end
// check refuses leftovers.
std::optional<std::uint32_t> side(std::string_view digits) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (value < MIN_PROBED_SIDE) return std::nullopt;
  return value;
}

std::optional<ProbedSize> size_in_line(std::string_view line) {
  // The width search stops here, just behind the last x tried. In "2x640x480" the pair 2 and 640
  // fails, but 640 can still serve as the width of 640x480.
  std::size_t tried_up_to = 0;
  for (std::size_t at = line.find('x'); at != std::string_view::npos; at = line.find('x', at + 1)) {
    std::size_t begin = at;
    while (begin > tried_up_to && is_digit(line[begin - 1])) --begin;
    std::size_t end = at + 1;
    while (end < line.size() && is_digit(line[end])) ++end;
    // In "0x31637661, 1920x1080" the first x has the width 0, which is below the minimum, so the
    // search moves on to the next x.
    const auto width = side(line.substr(begin, at - begin));
    const auto height = side(line.substr(at + 1, end - at - 1));
    if (width && height) return ProbedSize{*width, *height};
    tried_up_to = at + 1;
  }
  return std::nullopt;
}

bool names_quarter_turn(std::string_view line) {
  constexpr std::string_view MARK = "rotation of";
  const std::size_t at = line.find(MARK);
  if (at == std::string_view::npos) return false;
  std::string_view rest = line.substr(at + MARK.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  std::size_t length = 0;
  while (length < rest.size() && (is_digit(rest[length]) || rest[length] == '+' || rest[length] == '-' ||
                                  rest[length] == '.')) {
    ++length;
  }
  // strtod needs a terminating zero, so the number is copied out of the view.
  const std::string number(rest.substr(0, length));
  if (number.empty()) return false;
  char* end = nullptr;
  const double degrees = std::strtod(number.c_str(), &end);
  // Characters left over, as in "90-", make the number invalid.
  if (end != number.c_str() + number.size() || !std::isfinite(degrees)) return false;
  double turned = std::fmod(degrees, 360.0);
  // fmod keeps the sign, so -90 becomes 270 here and counts as a quarter turn; 180 does not.
  if (turned < 0) turned += 360.0;
  return std::abs(turned - 90) < QUARTER_TURN_TOLERANCE || std::abs(turned - 270) < QUARTER_TURN_TOLERANCE;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::optional<ProbedSize> parse_ffmpeg_probe(std::string_view stderr_text) {
  const std::vector<std::string_view> lines = lines_of(stderr_text);
  std::optional<ProbedSize> size;
  for (const std::string_view line : lines) {
    if ((size = size_in_line(line))) break;
  }
  if (!size) return std::nullopt;
  // All lines are searched again, since the rotation is not on a fixed line relative to the size.
  for (const std::string_view line : lines) {
    if (names_quarter_turn(line)) return ProbedSize{size->height, size->width};
  }
  return size;
}

std::optional<ProbedSize> ffmpeg_probe(PluginHost& host, const std::filesystem::path& file) {
  const std::optional<std::filesystem::path> ffmpeg = host.find_ffmpeg();
  if (!ffmpeg) return std::nullopt;
  // With no output named, FFmpeg describes the input and then exits with an error. The exit code
  // is therefore not checked; only a run that fails as a whole gives none.
  const platform::ChildCommand command{*ffmpeg, {"-hide_banner", "-i", plugin_path_argument(file)}, std::nullopt};
  const Result<ProcessOutput> run = host.run_with_timeout(command, FFMPEG_PROBE_TIMEOUT_SECONDS, "FFmpeg 探测");
  if (!run) return std::nullopt;
  return parse_ffmpeg_probe(lossy_utf8(run->stderr_bytes));
}

}  // namespace tovrel
