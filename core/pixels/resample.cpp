#include "core/pixels/resample.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace tovrel {
namespace {

// Fixed-point weights of the vertical 8-bit pass sum to exactly 1 << WEIGHT_BITS, so a flat area
// stays exactly flat; 255 times that sum stays far below 2^31, and the 16-bit products vectorise.
constexpr int WEIGHT_BITS = 14;
constexpr std::int32_t WEIGHT_ONE = 1 << WEIGHT_BITS;

// The taps of one axis: for every result index, the first source index and the weights that follow.
struct AxisTaps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::uint32_t stride = 0;  // the widest tap run; weights of index o start at o * stride
  std::vector<float> weight;
  std::vector<std::int16_t> fixed;
};

double triangle(double t) {
  t = std::fabs(t);
  return t < 1.0 ? 1.0 - t : 0.0;
}

// Raw weights of one result index over source indices [lo, lo + weights.size()).
void raw_weights(std::uint32_t in, double scale, std::uint32_t o, ResampleFilter filter, std::int64_t& lo,
                 std::vector<double>& weights) {
  weights.clear();
  if (filter == ResampleFilter::Area) {
    const double a = o * scale, b = (o + 1) * scale;
    lo = static_cast<std::int64_t>(std::floor(a));
    const auto hi = std::min<std::int64_t>(in, static_cast<std::int64_t>(std::ceil(b)));
    for (std::int64_t x = lo; x < hi; ++x) {
      weights.push_back(std::max(0.0, std::min<double>(x + 1, b) - std::max<double>(x, a)));
    }
    return;
  }
  // Source pixel x has its centre at x + 0.5; the triangle spans `radius` source pixels either side.
  const double radius = std::max(scale, 1.0);
  const double centre = (o + 0.5) * scale;
  lo = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(centre - radius + 0.5)));
  const auto hi = std::min<std::int64_t>(in, static_cast<std::int64_t>(std::floor(centre + radius + 0.5)) + 1);
  for (std::int64_t x = lo; x < hi; ++x) weights.push_back(triangle((x + 0.5 - centre) / radius));
}

AxisTaps axis_taps(std::uint32_t in, std::uint32_t out, ResampleFilter filter) {
  const double scale = static_cast<double>(in) / out;
  AxisTaps taps;
  taps.first.resize(out);
  taps.count.resize(out);
  std::vector<std::vector<double>> all(out);
  std::vector<double> weights;
  for (std::uint32_t o = 0; o < out; ++o) {
    std::int64_t lo = 0;
    raw_weights(in, scale, o, filter, lo, weights);
    // Trim the zero weights at both ends, so no tap costs work for nothing.
    std::size_t begin = 0, end = weights.size();
    while (begin < end && weights[begin] <= 0.0) ++begin;
    while (end > begin && weights[end - 1] <= 0.0) --end;
    if (begin == end) {
      // Cannot happen for a positive scale; the nearest pixel keeps the result defined all the same.
      lo = std::min<std::int64_t>(in - 1, static_cast<std::int64_t>((o + 0.5) * scale));
      weights.assign(1, 1.0);
      begin = 0;
      end = 1;
    }
    taps.first[o] = static_cast<std::uint32_t>(lo + static_cast<std::int64_t>(begin));
    taps.count[o] = static_cast<std::uint32_t>(end - begin);
    all[o].assign(weights.begin() + static_cast<std::ptrdiff_t>(begin), weights.begin() + static_cast<std::ptrdiff_t>(end));
    taps.stride = std::max(taps.stride, taps.count[o]);
  }
  taps.weight.assign(std::size_t{out} * taps.stride, 0.0f);
  taps.fixed.assign(std::size_t{out} * taps.stride, 0);
  for (std::uint32_t o = 0; o < out; ++o) {
    double sum = 0;
    for (const double w : all[o]) sum += w;
    float* weight = &taps.weight[std::size_t{o} * taps.stride];
    std::int16_t* fixed = &taps.fixed[std::size_t{o} * taps.stride];
    std::int32_t fixed_sum = 0;
    std::size_t largest = 0;
    for (std::size_t k = 0; k < all[o].size(); ++k) {
      const double w = all[o][k] / sum;  // near the edges fewer taps remain: renormalise
      weight[k] = static_cast<float>(w);
      fixed[k] = static_cast<std::int16_t>(std::lround(w * WEIGHT_ONE));
      fixed_sum += fixed[k];
      if (all[o][k] > all[o][largest]) largest = k;
    }
    fixed[largest] = static_cast<std::int16_t>(fixed[largest] + (WEIGHT_ONE - fixed_sum));
  }
  return taps;
}

// Lanes of one pixel in the row between the two passes: RGB is padded to four, so that a pixel is
// one 16-byte vector and the horizontal pass costs one multiply-add per tap for all channels.
constexpr unsigned lanes(unsigned channels) { return channels == 3 ? 4 : channels; }

typedef float Float4 __attribute__((vector_size(16)));

// The horizontal pass over one row of `L`-lane pixels; `store(ox, values)` takes each result pixel.
template <unsigned L, typename Store>
void horizontal_pass(const float* middle, const AxisTaps& tx, std::uint32_t out_width, Store&& store) {
  for (std::uint32_t ox = 0; ox < out_width; ++ox) {
    const float* wx = &tx.weight[std::size_t{ox} * tx.stride];
    const float* in = middle + std::size_t{tx.first[ox]} * L;
    const std::uint32_t count = tx.count[ox];
    if constexpr (L == 4) {
      Float4 sum = {0, 0, 0, 0};
      for (std::uint32_t k = 0; k < count; ++k) {
        Float4 pixel;
        std::memcpy(&pixel, in + 4 * k, sizeof pixel);
        sum += wx[k] * pixel;
      }
      float values[4];
      std::memcpy(values, &sum, sizeof values);
      store(ox, values);
    } else {
      float values[L] = {};
      for (std::uint32_t k = 0; k < count; ++k) {
        for (unsigned c = 0; c < L; ++c) values[c] += wx[k] * in[k * L + c];
      }
      store(ox, values);
    }
  }
}

// The inner loops of the vertical passes: a weighted source row added to the row of sums. They do
// most of the work, so they are built twice, and the loader picks the AVX2 build where the
// processor has it.
__attribute__((target_clones("avx2", "default"))) void add_weighted_row(std::int32_t* sum, const std::uint8_t* row,
                                                                         std::int16_t weight, std::size_t count) {
  for (std::size_t x = 0; x < count; ++x) sum[x] += static_cast<std::int32_t>(weight) * static_cast<std::int16_t>(row[x]);
}

__attribute__((target_clones("avx2", "default"))) void add_weighted_row(float* sum, const float* row, float weight,
                                                                         std::size_t count) {
  for (std::size_t x = 0; x < count; ++x) sum[x] += weight * row[x];
}

}  // namespace

class RowResampler::Kernel {
 public:
  virtual ~Kernel() = default;
  virtual std::uint32_t source_rows_for(std::uint32_t oy) const = 0;
  virtual void make_row(const ConstImageRows& source, std::uint32_t oy, std::uint8_t* out) = 0;
};

namespace {

// The filters with taps: result row oy reads the source rows of its vertical tap run.
class TapKernel : public RowResampler::Kernel {
 public:
  TapKernel(AxisTaps tx, AxisTaps ty) : tx_(std::move(tx)), ty_(std::move(ty)) {}
  std::uint32_t source_rows_for(std::uint32_t oy) const final { return ty_.first[oy] + ty_.count[oy]; }

 protected:
  const AxisTaps tx_;
  const AxisTaps ty_;
};

// 8-bit pictures without alpha. The vertical pass runs first and in fixed point: it reads source
// rows in place, 16-bit products over long contiguous rows are what the compiler vectorises best,
// and the horizontal pass then only sees result rows.
template <unsigned C>
class FixedKernel final : public TapKernel {
 public:
  FixedKernel(std::uint32_t source_width, AxisTaps tx, AxisTaps ty)
      : TapKernel(std::move(tx), std::move(ty)),
        sum_(std::size_t{source_width} * C),
        middle_(std::size_t{source_width} * lanes(C), 0.0f) {}

  void make_row(const ConstImageRows& source, std::uint32_t oy, std::uint8_t* out) override {
    constexpr unsigned L = lanes(C);
    constexpr float UNIT = 1.0f / WEIGHT_ONE;
    std::fill(sum_.begin(), sum_.end(), 0);
    const std::int16_t* wy = &ty_.fixed[std::size_t{oy} * ty_.stride];
    for (std::uint32_t k = 0; k < ty_.count[oy]; ++k) {
      add_weighted_row(sum_.data(), source.row(ty_.first[oy] + k), wy[k], sum_.size());
    }
    for (std::uint32_t x = 0; x < source.width(); ++x) {
      for (unsigned c = 0; c < C; ++c) middle_[std::size_t{x} * L + c] = static_cast<float>(sum_[std::size_t{x} * C + c]) * UNIT;
    }
    horizontal_pass<L>(middle_.data(), tx_, static_cast<std::uint32_t>(tx_.first.size()),
                       [out](std::uint32_t ox, const float* values) {
                         // All weights are positive, so values are never below 0; + 0.5 and truncation round.
                         for (unsigned c = 0; c < C; ++c) {
                           out[std::size_t{ox} * C + c] = static_cast<std::uint8_t>(std::min(values[c] + 0.5f, 255.0f));
                         }
                       });
  }

 private:
  std::vector<std::int32_t> sum_;
  std::vector<float> middle_;
};

template <typename T>
constexpr float channel_max() {
  if constexpr (std::is_same_v<T, float>) return 1.0f;
  return static_cast<float>(std::numeric_limits<T>::max());
}

template <typename T>
T load(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <typename T>
void store(std::uint8_t* at, float value) {
  T stored;
  if constexpr (std::is_same_v<T, float>) {
    stored = value;
  } else {
    stored = static_cast<T>(std::clamp(value + 0.5f, 0.0f, channel_max<T>()));
  }
  std::memcpy(at, &stored, sizeof stored);
}

// Every other layout, in float. Each source row is converted once (colour premultiplied by alpha,
// RGB padded to four lanes) into a ring holding the rows the current result row needs; the ring is
// as tall as the widest vertical tap run, and tap runs only move down, so a slot is reused only
// once its row is done with.
template <typename T, unsigned C>
class FloatKernel final : public TapKernel {
  static constexpr bool ALPHA = C == 2 || C == 4;
  static constexpr unsigned L = lanes(C);
  static constexpr float MAX = channel_max<T>();

 public:
  FloatKernel(std::uint32_t source_width, AxisTaps tx, AxisTaps ty)
      : TapKernel(std::move(tx), std::move(ty)),
        row_floats_(std::size_t{source_width} * L),
        ring_(row_floats_ * ty_.stride, 0.0f),
        sum_(row_floats_) {}

  void make_row(const ConstImageRows& source, std::uint32_t oy, std::uint8_t* out) override {
    const std::uint32_t first = ty_.first[oy], count = ty_.count[oy];
    next_row_ = std::max<std::int64_t>(next_row_, first);
    for (; next_row_ < static_cast<std::int64_t>(first) + count; ++next_row_) {
      convert_row(source, static_cast<std::uint32_t>(next_row_));
    }
    std::fill(sum_.begin(), sum_.end(), 0.0f);
    const float* wy = &ty_.weight[std::size_t{oy} * ty_.stride];
    for (std::uint32_t k = 0; k < count; ++k) {
      add_weighted_row(sum_.data(), &ring_[((first + k) % ty_.stride) * row_floats_], wy[k], row_floats_);
    }
    horizontal_pass<L>(sum_.data(), tx_, static_cast<std::uint32_t>(tx_.first.size()),
                       [out](std::uint32_t ox, const float* values) {
                         float pixel[L];
                         std::copy(values, values + L, pixel);
                         if constexpr (ALPHA) {
                           // Back to straight alpha; where nothing is left to see the colour is zero.
                           const float alpha = pixel[C - 1] / MAX;
                           for (unsigned c = 0; c + 1 < C; ++c) pixel[c] = alpha > 0.0f ? pixel[c] / alpha : 0.0f;
                         }
                         std::uint8_t* at = out + std::size_t{ox} * C * sizeof(T);
                         for (unsigned c = 0; c < C; ++c) store<T>(at + c * sizeof(T), pixel[c]);
                       });
  }

 private:
  void convert_row(const ConstImageRows& source, std::uint32_t y) {
    const std::uint8_t* in = source.row(y);
    float* out = &ring_[(y % ty_.stride) * row_floats_];
    for (std::uint32_t x = 0; x < source.width(); ++x, in += C * sizeof(T), out += L) {
      float alpha = 1.0f;
      if constexpr (ALPHA) alpha = static_cast<float>(load<T>(in + (C - 1) * sizeof(T))) * (1.0f / MAX);
      for (unsigned c = 0; c < C; ++c) {
        const float value = static_cast<float>(load<T>(in + c * sizeof(T)));
        out[c] = (ALPHA && c + 1 < C) ? value * alpha : value;
      }
    }
  }

  const std::size_t row_floats_;
  std::vector<float> ring_;
  std::vector<float> sum_;
  std::int64_t next_row_ = 0;  // the first source row not yet in the ring
};

// The source index under result index o: floor((o + 0.5) × in / out), in integers.
std::uint32_t nearest_index(std::uint32_t o, std::uint32_t in, std::uint32_t out) {
  const std::uint64_t index = ((2 * std::uint64_t{o} + 1) * in) / (2 * std::uint64_t{out});
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(index, in - 1));
}

template <std::size_t PixelBytes>
class NearestKernel final : public RowResampler::Kernel {
 public:
  NearestKernel(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width, std::uint32_t height)
      : source_height_(source_height), height_(height), column_(width) {
    for (std::uint32_t ox = 0; ox < width; ++ox) {
      column_[ox] = std::size_t{nearest_index(ox, source_width, width)} * PixelBytes;
    }
  }
  std::uint32_t source_rows_for(std::uint32_t oy) const override {
    return nearest_index(oy, source_height_, height_) + 1;
  }
  void make_row(const ConstImageRows& source, std::uint32_t oy, std::uint8_t* out) override {
    const std::uint8_t* in = source.row(nearest_index(oy, source_height_, height_));
    for (const std::size_t offset : column_) {
      std::memcpy(out, in + offset, PixelBytes);
      out += PixelBytes;
    }
  }

 private:
  const std::uint32_t source_height_;
  const std::uint32_t height_;
  std::vector<std::size_t> column_;
};

// The same size: the rows as they are.
class CopyKernel final : public RowResampler::Kernel {
 public:
  std::uint32_t source_rows_for(std::uint32_t oy) const override { return oy + 1; }
  void make_row(const ConstImageRows& source, std::uint32_t oy, std::uint8_t* out) override {
    std::memcpy(out, source.row(oy), source.row_bytes());
  }
};

std::unique_ptr<RowResampler::Kernel> nearest_kernel(std::uint32_t source_width, std::uint32_t source_height,
                                                     PixelLayout layout, std::uint32_t width, std::uint32_t height) {
  switch (bytes_per_pixel(layout)) {
    case 1: return std::make_unique<NearestKernel<1>>(source_width, source_height, width, height);
    case 2: return std::make_unique<NearestKernel<2>>(source_width, source_height, width, height);
    case 3: return std::make_unique<NearestKernel<3>>(source_width, source_height, width, height);
    case 4: return std::make_unique<NearestKernel<4>>(source_width, source_height, width, height);
    case 6: return std::make_unique<NearestKernel<6>>(source_width, source_height, width, height);
    case 8: return std::make_unique<NearestKernel<8>>(source_width, source_height, width, height);
    case 12: return std::make_unique<NearestKernel<12>>(source_width, source_height, width, height);
    default: return std::make_unique<NearestKernel<16>>(source_width, source_height, width, height);
  }
}

std::unique_ptr<RowResampler::Kernel> filter_kernel(std::uint32_t source_width, PixelLayout layout, AxisTaps tx,
                                                    AxisTaps ty) {
  switch (layout) {
    case PixelLayout::Gray8: return std::make_unique<FixedKernel<1>>(source_width, std::move(tx), std::move(ty));
    case PixelLayout::Rgb8: return std::make_unique<FixedKernel<3>>(source_width, std::move(tx), std::move(ty));
    case PixelLayout::GrayA8: return std::make_unique<FloatKernel<std::uint8_t, 2>>(source_width, std::move(tx), std::move(ty));
    case PixelLayout::Rgba8: return std::make_unique<FloatKernel<std::uint8_t, 4>>(source_width, std::move(tx), std::move(ty));
    case PixelLayout::Gray16: return std::make_unique<FloatKernel<std::uint16_t, 1>>(source_width, std::move(tx), std::move(ty));
    case PixelLayout::GrayA16: return std::make_unique<FloatKernel<std::uint16_t, 2>>(source_width, std::move(tx), std::move(ty));
    case PixelLayout::Rgb16: return std::make_unique<FloatKernel<std::uint16_t, 3>>(source_width, std::move(tx), std::move(ty));
    case PixelLayout::Rgba16: return std::make_unique<FloatKernel<std::uint16_t, 4>>(source_width, std::move(tx), std::move(ty));
    case PixelLayout::RgbF32: return std::make_unique<FloatKernel<float, 3>>(source_width, std::move(tx), std::move(ty));
    case PixelLayout::RgbaF32: return std::make_unique<FloatKernel<float, 4>>(source_width, std::move(tx), std::move(ty));
  }
  return nullptr;
}

}  // namespace

RowResampler::RowResampler(std::unique_ptr<Kernel> kernel) : kernel_(std::move(kernel)) {}
RowResampler::RowResampler(RowResampler&&) noexcept = default;
RowResampler& RowResampler::operator=(RowResampler&&) noexcept = default;
RowResampler::~RowResampler() = default;

Result<RowResampler> RowResampler::create(std::uint32_t source_width, std::uint32_t source_height, PixelLayout layout,
                                          std::uint32_t width, std::uint32_t height, ResampleFilter filter) {
  TOVREL_CHECK(checked_pixel_bytes(source_width, source_height, layout));
  TOVREL_CHECK(checked_pixel_bytes(width, height, layout));
  try {
    if (width == source_width && height == source_height) {
      return RowResampler(std::make_unique<CopyKernel>());
    }
    if (filter == ResampleFilter::Nearest) {
      return RowResampler(nearest_kernel(source_width, source_height, layout, width, height));
    }
    return RowResampler(filter_kernel(source_width, layout, axis_taps(source_width, width, filter),
                                      axis_taps(source_height, height, filter)));
  } catch (const std::bad_alloc&) {
    return fail(fmt::format("out of memory resampling {} x {} to {} x {}", source_width, source_height, width, height));
  }
}

std::uint32_t RowResampler::source_rows_for(std::uint32_t oy) const { return kernel_->source_rows_for(oy); }

void RowResampler::make_row(ConstImageRows source, std::uint32_t oy, std::uint8_t* out) {
  kernel_->make_row(source, oy, out);
}

Result<DecodedImage> resample(const DecodedImage& source, std::uint32_t width, std::uint32_t height,
                              ResampleFilter filter) {
  TOVREL_TRY(DecodedImage target, DecodedImage::create(width, height, source.layout()));
  TOVREL_TRY(RowResampler rows,
             RowResampler::create(source.width(), source.height(), source.layout(), width, height, filter));
  for (std::uint32_t oy = 0; oy < height; ++oy) rows.make_row(source.rows(), oy, target.row(oy));
  return target;
}

PixelSize fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box_width, std::uint32_t box_height) {
  if (width == 0 || height == 0) return {std::max(box_width, 1u), std::max(box_height, 1u)};
  const double ratio = std::min(static_cast<double>(box_width) / width, static_cast<double>(box_height) / height);
  const auto side = [ratio](std::uint32_t length) {
    const double scaled = std::round(length * ratio);  // halves away from zero
    return static_cast<std::uint32_t>(std::clamp(scaled, 1.0, 4294967295.0));
  };
  return {side(width), side(height)};
}

}  // namespace tovrel
