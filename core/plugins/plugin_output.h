// What the RAW and FFmpeg decoders share around a plug-in run: the file's identity for the decode
// memo, the paths handed to a plug-in, and reading its complaint and its output file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/cache/picture.h"
#include "core/decoders/decoder.h"
#include "core/pixels/decoded_image.h"

namespace tovrel {

// The file as the decode memo knows it: its canonical path (else the path as given), last-write
// time in nanoseconds and size, links followed.
struct DecodeStamp {
  std::filesystem::path memo_path;
  std::int64_t modified = 0;
  std::uint64_t size = 0;
};

// Fails with "无法读取文件信息: …" when the metadata cannot be read.
Result<DecodeStamp> read_decode_stamp(const Picture& picture);

// A path as a plug-in argument: absolute, so a name like "-x.dng" or "proto:x.avif" is never read as
// an option or a protocol; characters that are not valid UTF-8 replaced.
std::string plugin_path_argument(const std::filesystem::path& path);

// The first line of a plug-in's standard error goes into a text the page shows: longer ones are cut
// here and end in "…".
inline constexpr std::size_t ERROR_LINE_LIMIT_BYTES = 300;

// The first line of a plug-in's standard error, trimmed, or "未知错误" when it wrote nothing.
std::string first_error_line(std::string_view stderr_bytes);

// Whether a run that claimed success left its output file missing or empty: a plug-in that exits
// 0 after a failure (dcraw_emu does) has then failed.
bool wrote_nothing(const std::filesystem::path& output);

// The plug-in's output file through the in-process `decoder`, as stored (no orientation step).
Result<DecodedImage> read_plugin_output(const RasterDecoder& decoder, const std::filesystem::path& output);

}  // namespace tovrel
