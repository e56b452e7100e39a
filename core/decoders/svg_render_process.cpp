// SVG renderings in a child process: the parent reads and inflates the document, the renderer beside
// the executable draws it under rlimits, and the parent kills it at the wall-clock limit. The
// pixels come back on the child's standard output as two little-endian 32-bit sides and the RGBA
// rows; its error text comes back on standard error.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <semaphore>
#include <system_error>

#include "core/base/unique_fd.h"
#include "core/decoders/byte_source.h"
#include "core/decoders/svg_decoder.h"
#include "core/platform/captured_run.h"
#include "core/platform/file_io.h"
#include "core/platform/known_folders.h"
#include "core/platform/private_dir.h"
#include "core/platform/program_paths.h"

namespace tovrel {
namespace {

constexpr std::string_view PARSE_FAILED = "解析SVG失败: ";
constexpr std::size_t SIDES_BYTES = 8;

std::atomic<std::uint64_t> next_render_number{0};

// Counted apart from the decode budget, which a document rendering for seconds must not hold.
class RendererSlot {
 public:
  RendererSlot() { slots().acquire(); }
  ~RendererSlot() { slots().release(); }
  RendererSlot(const RendererSlot&) = delete;
  RendererSlot& operator=(const RendererSlot&) = delete;

 private:
  static std::counting_semaphore<SVG_RENDERERS_AT_ONCE>& slots() {
    static std::counting_semaphore<SVG_RENDERERS_AT_ONCE> free_slots(SVG_RENDERERS_AT_ONCE);
    return free_slots;
  }
};

// Made once and checked again (one lstat) on every rendering, so a folder a temp cleaner removed,
// or a link put in its place, is never written into.
Result<fs::path> render_folder() {
  static std::mutex lock;
  static std::optional<fs::path> made;
  std::scoped_lock held(lock);
  if (made && platform::is_private_dir(*made)) return *made;
  const fs::path wanted = platform::temp_dir() / fmt::format("tovrel-svg-{}", ::geteuid());
  TOVREL_TRY(fs::path folder, platform::make_private_dir(wanted, "SVG rendering"));
  made = folder;
  return folder;
}

// The document handed to the renderer, removed when its owner goes.
class DocumentFile {
 public:
  explicit DocumentFile(fs::path path) : path_(std::move(path)) {}
  DocumentFile(const DocumentFile&) = delete;
  DocumentFile& operator=(const DocumentFile&) = delete;
  ~DocumentFile() {
    if (!created_) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
  }

  Status open() {
    fd_ = UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_.valid()) return fail(platform::system_error_text(errno));
    created_ = true;
    return {};
  }
  Status append(std::string_view piece) {
    if (!platform::write_all(fd_.get(), piece)) return fail(platform::system_error_text(errno));
    return {};
  }
  Status close() {
    if (fd_.close() != 0) return fail(platform::system_error_text(errno));
    return {};
  }

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  UniqueFd fd_;
  bool created_ = false;
};

std::uint32_t read_u32_le(const char* at) {
  unsigned char bytes[4];
  std::memcpy(bytes, at, 4);
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// The renderer's answer is trusted no further than any file: its sides must give exactly the bytes
// that follow.
Result<DecodedImage> picture_from(const std::string& answer) {
  if (answer.size() < SIDES_BYTES) return fail(std::string(PARSE_FAILED) + "the renderer gave no picture");
  const std::uint32_t width = read_u32_le(answer.data()), height = read_u32_le(answer.data() + 4);
  if (width > MAX_SVG_CANVAS_SIDE || height > MAX_SVG_CANVAS_SIDE) {
    return fail(std::string(PARSE_FAILED) + "the renderer gave an oversized picture");
  }
  Result<DecodedImage> image = DecodedImage::create(width, height, PixelLayout::Rgba8);
  if (!image) return fail("创建画布失败");
  if (answer.size() - SIDES_BYTES != image->size_bytes()) {
    return fail(std::string(PARSE_FAILED) + "the renderer gave a picture of the wrong size");
  }
  std::memcpy(image->pixels().data(), answer.data() + SIDES_BYTES, image->size_bytes());
  return image;
}

std::string renderer_failure(const platform::CapturedRun& run, const SvgRenderLimits& limits) {
  using Outcome = platform::CapturedRun::Outcome;
  switch (run.outcome) {
    case Outcome::TimedOut:
      return fmt::format("{}rendering stopped after {} ms", PARSE_FAILED, limits.wall_time.count());
    case Outcome::CaptureFailed:
    case Outcome::StartFailed:
    case Outcome::WaitFailed: return fmt::format("{}cannot run the renderer: {}", PARSE_FAILED, run.failure);
    case Outcome::Ended: break;
  }
  // Only a refusal of the renderer's own carries a user-facing text; at the CPU or memory limit the
  // libraries abort with a message of theirs, or the system stops the process.
  if (run.exit_code == SVG_RENDERER_REFUSED && !run.stderr_bytes.empty()) return run.stderr_bytes;
  return fmt::format("{}the renderer stopped at its limits (exit code {})", PARSE_FAILED, run.exit_code);
}

// The parent holds no more than a piece of the document at a time: the text goes from the source
// into the renderer's file as it is read or inflated, and the renderer checks that the whole is
// UTF-8. It is inflated once to be measured first, so a gzip bomb is refused before any of it
// reaches the disk, where a temporary folder in memory would hold it all.
Result<DecodedImage> render_in_child(ByteSource& source, const SvgRenderLimits& limits) {
  const std::optional<fs::path> program_dir = exe_dir();
  if (!program_dir) return fail(std::string(PARSE_FAILED) + "cannot find the renderer");

  if (Status fits = stream_svg_text(source, [](std::string_view) { return Status{}; }); !fits) {
    return fail("读取SVG失败: " + fits.error());
  }
  // Waiting for a slot is not rendering: the document is written, and the wall-clock limit starts,
  // only once it has one.
  const RendererSlot slot;
  Result<fs::path> folder = render_folder();
  if (!folder) return fail(std::string(PARSE_FAILED) + folder.error());
  const std::string base = fmt::format("svg_{}_{}", ::getpid(), next_render_number.fetch_add(1));
  DocumentFile document(*folder / (base + ".svg"));
  if (Status opened = document.open(); !opened) return fail(std::string(PARSE_FAILED) + opened.error());
  std::optional<std::string> write_failure;
  const Status copied = stream_svg_text(source, [&](std::string_view piece) {
    Status appended = document.append(piece);
    if (!appended) write_failure = appended.error();
    return appended;
  });
  if (write_failure) return fail(std::string(PARSE_FAILED) + *write_failure);
  if (!copied) return fail("读取SVG失败: " + copied.error());
  if (Status closed = document.close(); !closed) return fail(std::string(PARSE_FAILED) + closed.error());

  const platform::ChildCommand command{*program_dir / SVG_RENDERER_PROGRAM,
                                       {document.path().string(), std::to_string(limits.cpu_seconds),
                                        std::to_string(limits.memory_bytes)}};
  const platform::CapturedRun run =
      platform::run_captured(command, *folder, base, std::chrono::steady_clock::now() + limits.wall_time);
  if (run.outcome != platform::CapturedRun::Outcome::Ended || run.exit_code != 0) {
    return fail(renderer_failure(run, limits));
  }
  return picture_from(run.stdout_bytes);
}

}  // namespace

Result<DecodedImage> decode_svg(std::span<const std::uint8_t> data, const SvgRenderLimits& limits) {
  ByteSource source = ByteSource::from_memory(data);
  return render_in_child(source, limits);
}

Result<DecodedImage> decode_svg_file(const std::filesystem::path& path, const SvgRenderLimits& limits) {
  Result<ByteSource> source = ByteSource::open_file(path);
  if (!source) return fail("读取SVG失败: " + source.error());
  return render_in_child(*source, limits);
}

}  // namespace tovrel
