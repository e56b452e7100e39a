// Decodes that run in a limited child: a library that cannot be stopped from inside (librsvg; a
// few hundred bytes of filters keep it busy for minutes) decodes in a process of its own with
// limits on time, CPU and memory and no core file.
//
// The children do not come from an exec of the program, which loads the whole window toolkit
// again for every picture: the process entry forks one helper before the first thread starts, and
// that helper forks one limited child per request. A request names the decode kind, the file (an
// open descriptor, so no path is looked up twice), the wanted long side and the limits; the answer
// is the pixels (in a sealed memory file) or the decoder's own error text. The helper and its
// children end when the program ends by any road.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/pixels/decoded_image.h"

namespace tovrel {

class ByteSource;

enum class LimitedDecodeKind : std::uint32_t { Svg = 1, Heif = 2 };

// What one decode may take before it is abandoned. The CPU limit bounds the work whatever else the
// machine does; the wall-clock limit, well above it, only catches a child that hangs without
// working. The memory is what the child may map beyond what it starts with.
struct DecodeLimits {
  std::chrono::milliseconds wall_time{60000};
  std::uint32_t cpu_seconds = 10;
  std::uint64_t memory_bytes = std::uint64_t{1} << 30;
};

// AddressSanitizer reserves terabytes of address space for its shadow memory, so a sanitized child
// cannot run under an address-space limit; there only the time limits bound it.
#ifdef __SANITIZE_ADDRESS__
inline constexpr bool DECODE_MEMORY_LIMIT_APPLIES = false;
#else
inline constexpr bool DECODE_MEMORY_LIMIT_APPLIES = true;
#endif

// Each child may take up to its memory limit, so only this many run at once, however many threads
// ask: a folder of crafted documents cannot multiply that limit by the size of the pool.
inline constexpr std::ptrdiff_t LIMITED_CHILDREN_AT_ONCE = 2;

// The body of one kind, run in the child once its limits are set: the picture, or the user-facing
// error text.
using LimitedDecodeBody = Result<DecodedImage> (*)(ByteSource& file, std::uint32_t wanted_long_side);

struct LimitedDecodeEntry {
  LimitedDecodeKind kind;
  LimitedDecodeBody body;
};

// The kinds the program's helper serves (limited_decode_kinds.cpp).
std::span<const LimitedDecodeEntry> limited_decode_kinds();

// Forks the helper. Call it at process entry, before any thread starts: the helper forks its
// children from a single-threaded copy of the process, where every library is in a clean state.
// The table must live as long as the process.
Status start_limited_decoder(std::span<const LimitedDecodeEntry> table);

// Decodes the open regular file `file_fd` in a limited child, from any thread. A refusal gives the
// body's own text; a child stopped at a limit, and a helper that cannot be reached, give `label`
// followed by what happened.
Result<DecodedImage> decode_in_limited_child(LimitedDecodeKind kind, int file_fd,
                                             std::uint32_t wanted_long_side, const DecodeLimits& limits,
                                             std::string_view label);

}  // namespace tovrel
