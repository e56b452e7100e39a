#include "core/display/preview_behind_decode.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/image/image_loader.h"
#include "core/pixels/colour_profile.h"
#include "core/pixels/jpeg_encoder.h"
#include "core/pixels/resample.h"

namespace tovrel {
namespace {

// The helper waits for this many source rows beyond the ones it needs, so it wakes some 125 times
// for a 24 MP picture decoded at half size rather than for every row, and the last wait leaves it
// little to do.
constexpr std::uint32_t ROWS_A_WAKE = 16;

// The encoded bytes are handed to a reader of the file being written in pieces of at least this
// size (what the web view reads at a time), so it is woken some 60 times for a display file.
constexpr std::size_t PUBLISHED_PIECE = 8192;

// The rows decoded so far, handed from the decoding thread to the helper.
class DecodedRows final : public DecodeProgress {
 public:
  struct Seen {
    ImageRows picture;
    std::uint32_t rows;
    const EmbeddedColour* colour;  // told before the first row
  };

  // Set by the helper's owner, which ends and joins the helper when the decode fails.
  explicit DecodedRows(std::function<void()> on_failing) : on_failing_(std::move(on_failing)) {}

  void decode_failing() override { on_failing_(); }

  void colour_found(const EmbeddedColour& colour) override {
    const std::scoped_lock held(lock_);
    colour_ = colour;
  }

  void rows_decoded(const ImageRows& picture, std::uint32_t rows) override {
    bool wake = false;
    {
      const std::scoped_lock held(lock_);
      picture_ = picture;
      rows_ = rows;
      wake = rows >= wanted_;
    }
    if (wake) changed_.notify_one();
  }

  // No more rows will come: the decode has returned, whole or failed.
  void end() {
    {
      const std::scoped_lock held(lock_);
      ended_ = true;
    }
    changed_.notify_one();
  }

  // Waits until at least `rows` rows are decoded: the picture and how many are, or none when the
  // decode ended short of them.
  std::optional<Seen> wait_for(std::uint32_t rows) {
    std::unique_lock held(lock_);
    wanted_ = rows;
    changed_.wait(held, [&] { return rows_ >= rows || ended_; });
    wanted_ = std::numeric_limits<std::uint32_t>::max();
    if (rows_ < rows || !picture_) return std::nullopt;
    return Seen{*picture_, rows_, &colour_};
  }

 private:
  const std::function<void()> on_failing_;
  std::mutex lock_;
  std::condition_variable changed_;
  EmbeddedColour colour_;
  std::optional<ImageRows> picture_;
  std::uint32_t rows_ = 0;
  std::uint32_t wanted_ = std::numeric_limits<std::uint32_t>::max();
  bool ended_ = false;
};

// Appends the bytes past `sent` once there are at least `piece` of them; the count appended so far.
std::size_t publish(GrowingBytes& to, std::span<const std::uint8_t> written, std::size_t sent, std::size_t piece) {
  if (written.size() < sent + piece) return sent;
  to.append(written.subspan(sent));
  return written.size();
}

// The helper's whole work: each preview row as soon as its source rows are in, converted to sRGB
// on the way as decode_raster_image would convert the picture, through the encoder.
Result<JpegBytes> resize_and_encode(DecodedRows& decoded, const BehindDecodePlan& plan) {
  std::optional<DecodedRows::Seen> seen = decoded.wait_for(1);
  if (!seen) return fail("the decode ended first");
  const ImageRows first = seen->picture;
  const PixelLayout layout = first.layout();
  const PixelSize fitted = plan.fitted({first.width(), first.height()});
  TOVREL_TRY(RowResampler resampler,
             RowResampler::create(first.width(), first.height(), layout, fitted.width, fitted.height, plan.filter));
  TOVREL_TRY(JpegRowEncoder encoder, JpegRowEncoder::start(fitted.width, fitted.height, layout, plan.quality));
  // A CMYK picture comes out of the decoder converted already.
  const EmbeddedColour& colour = *seen->colour;
  std::optional<SrgbConversion> conversion = colour.cmyk ? std::nullopt : SrgbConversion::create(colour.profile, layout);
  std::vector<std::uint8_t> row(std::size_t{fitted.width} * bytes_per_pixel(layout));
  std::uint32_t converted = 0;
  std::size_t published = 0;
  for (std::uint32_t oy = 0; oy < fitted.height; ++oy) {
    const std::uint32_t needed = resampler.source_rows_for(oy);
    if (needed > seen->rows) {
      seen = decoded.wait_for(std::min(first.height(), needed + ROWS_A_WAKE));
      if (!seen) return fail("the decode ended first");
    }
    if (converted < seen->rows) {
      if (conversion) conversion->convert_rows(seen->picture, converted, seen->rows);
      converted = seen->rows;
    }
    resampler.make_row(seen->picture, oy, row.data());
    if (plan.row_change) plan.row_change(row.data(), fitted.width, layout);
    TOVREL_CHECK(encoder.write_row(row.data()));
    if (plan.published != nullptr) published = publish(*plan.published, encoder.written(), published, PUBLISHED_PIECE);
  }
  TOVREL_TRY(JpegBytes file, encoder.finish());
  if (plan.published != nullptr) publish(*plan.published, file, published, 1);
  return file;
}

// The helper thread beside one decode. It is ended and joined before this goes, on every road out
// of the decode; when no thread can be started it does its work after the decode, on the caller's.
class EncodeBehind {
 public:
  explicit EncodeBehind(const BehindDecodePlan& plan) : plan_(plan), decoded_([this] { stop(); }) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  EncodeBehind(const EncodeBehind&) = delete;
  EncodeBehind& operator=(const EncodeBehind&) = delete;
  ~EncodeBehind() { stop(); }

  DecodeProgress& progress() { return decoded_; }

  // After the decode: the encoded preview, or why there is none.
  Result<JpegBytes> finish() {
    decoded_.end();
    if (thread_.joinable()) thread_.join();
    if (!result_) run();
    return std::move(*result_);
  }

 private:
  // The decode failed, or the caller left without asking: the helper lets go of the rows.
  void stop() {
    decoded_.end();
    if (thread_.joinable()) thread_.join();
    if (!result_) result_.emplace(fail("the decode failed"));
  }

  void run() {
    try {
      result_.emplace(resize_and_encode(decoded_, plan_));
    } catch (const std::bad_alloc&) {
      result_.emplace(fail("out of memory resizing the preview"));
    }
  }

  const BehindDecodePlan& plan_;
  DecodedRows decoded_;
  std::optional<Result<JpegBytes>> result_;
  std::thread thread_;  // last, so it starts once everything it uses is there
};

}  // namespace

BehindDecodeOutcome encode_behind_decode(const RowsDecode& decode, const BehindDecodePlan& plan) {
  EncodeBehind behind(plan);
  const Result<DecodedImage> decoded = decode(behind.progress());
  // Joined while the decoded pixels it reads are still there.
  Result<JpegBytes> encoded = behind.finish();
  if (!decoded) return {fail(decoded.error()), std::move(encoded)};
  return {Status{}, std::move(encoded)};
}

Result<EncodedDisplayFile> encode_preview_behind_decode(ByteSource& source, const std::filesystem::path& file,
                                                        std::uint32_t wanted_long_side, std::uint32_t long_side,
                                                        int quality, GrowingBytes* published) {
  const BehindDecodePlan plan{
      .fitted = [long_side](PixelSize decoded) { return fit_within(decoded.width, decoded.height, long_side, long_side); },
      .filter = ResampleFilter::Triangle,
      .quality = quality,
      .row_change = nullptr,
      .published = published,
  };
  BehindDecodeOutcome outcome = encode_behind_decode(
      [&](DecodeProgress& progress) { return decode_raster_rows(source, file, wanted_long_side, progress); }, plan);
  if (!outcome.decoded) return std::move(outcome.decoded).take_error();
  if (!outcome.encoded) return fail("编码预览失败: " + outcome.encoded.error());
  return EncodedDisplayFile{std::move(outcome.encoded).value(), ".jpg"};
}

}  // namespace tovrel
