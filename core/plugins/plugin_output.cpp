/*
 * Prepares what a plug-in run needs to know about a picture and reads back what the run left.
 * Nothing is kept between calls: the stamp comes from the picture's own metadata, the other
 * results from the arguments or the disk. A path that cannot be resolved is used as given rather
 * than reported.
 */
#include "core/plugins/plugin_output.h"

#include <sys/stat.h>

#include <system_error>

#include "core/base/text.h"
#include "core/decoders/byte_source.h"

namespace tovrel {

namespace fs = std::filesystem;

Result<DecodeStamp> read_decode_stamp(const Picture& picture) {
  if (!picture.metadata()) return picture.identity().take_error();
  const struct stat& info = *picture.metadata();
  std::error_code error;
  fs::path canonical = fs::canonical(picture.path(), error);
  if (error) canonical = picture.path();
  // Seconds and nanoseconds become one number, 2 s and 5 ns giving 2,000,000,005, so two writes
  // within one second can still differ.
  const std::int64_t modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  return DecodeStamp{std::move(canonical), modified, static_cast<std::uint64_t>(info.st_size)};
}

std::string plugin_path_argument(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  return path_text(error ? path : absolute);
}

std::string first_error_line(std::string_view stderr_bytes) {
  const std::string text = lossy_utf8(stderr_bytes);
  constexpr std::string_view SPACE = " \t\r\n\v\f";
  // Blank lines before the message are skipped; white space alone counts as no message.
  const std::size_t begin = text.find_first_not_of(SPACE);
  if (begin == std::string::npos) return "未知错误";
  const std::size_t end = text.find_last_not_of(SPACE) + 1;
  const std::string_view trimmed = std::string_view(text).substr(begin, end - begin);
  std::string_view line = trimmed.substr(0, trimmed.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() <= ERROR_LINE_LIMIT_BYTES) return std::string(line);
  // Cut where a character begins: the text is valid UTF-8 after the lossy conversion.
  std::size_t cut = ERROR_LINE_LIMIT_BYTES;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  // The mark comes on top of the limit, so a cut line can reach 303 bytes. One ASCII letter
  // followed by three-byte characters is cut at 298, not 300.
  return std::string(line.substr(0, cut)) + "…";
}

bool wrote_nothing(const fs::path& output) {
  struct stat info {};
  return ::stat(output.c_str(), &info) != 0 || info.st_size == 0;
}

Result<DecodedImage> read_plugin_output(const RasterDecoder& decoder, const fs::path& output) {
  TOVREL_TRY(ByteSource source, ByteSource::open_file(output));
  return decoder.decode(source, FULL_SIZE);
}

}  // namespace tovrel
