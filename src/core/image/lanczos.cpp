#include "core/image/lanczos.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "core/messages.h"

namespace kestrova {

namespace {

// One RGBA pixel in single precision. GCC and Clang turn arithmetic on it into SSE (or NEON)
// instructions at any optimisation level, so the inner loops do not depend on the vectoriser.
using Px = float __attribute__((vector_size(16)));

inline Px splat(float v) {
  return Px{v, v, v, v};
}

constexpr double kLobes = 3.0;

// Bounds the ring of filtered rows; wider pictures are processed in vertical strips so that a
// large reduction of the height never needs a ring of thousands of full-width rows.
constexpr std::size_t kRingBudgetBytes = std::size_t{4} << 20;

double lanczos3(double x) {
  x = std::fabs(x);
  if (x >= kLobes) return 0.0;
  if (x < 1e-12) return 1.0;
  const double px = std::numbers::pi * x;
  return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// The weights of one axis. Output index i reads `taps` consecutive source indices starting at
// first[i]. A window cut by the picture's edge is shifted inwards and padded with zero weights,
// so every index has the same number of taps and the inner loops have a fixed length.
struct AxisWeights {
  std::size_t taps = 1;
  std::vector<std::uint32_t> first;
  std::vector<float> weights;  // out * taps
};

struct Window {
  std::int64_t lo;
  std::int64_t hi;  // exclusive
};

AxisWeights axis_weights(std::uint32_t in, std::uint32_t out) {
  AxisWeights axis;
  axis.first.resize(out);
  if (in == out) {
    // Unchanged axis: an exact copy, not a filter whose side lobes are merely close to zero.
    axis.weights.assign(out, 1.0f);
    for (std::uint32_t i = 0; i < out; ++i) axis.first[i] = i;
    return axis;
  }
  const double scale = static_cast<double>(in) / out;
  const double filter_scale = std::max(scale, 1.0);  // a reduction widens the filter
  const double support = kLobes * filter_scale;
  const auto window = [&](std::uint32_t i) {
    const double center = (i + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::floor(center - support + 0.5));
    const auto hi = static_cast<std::int64_t>(std::floor(center + support + 0.5));
    return Window{std::max<std::int64_t>(lo, 0), std::min<std::int64_t>(hi, in)};
  };
  std::int64_t taps = 1;
  for (std::uint32_t i = 0; i < out; ++i) {
    const Window w = window(i);
    taps = std::max(taps, w.hi - w.lo);
  }
  axis.taps = static_cast<std::size_t>(taps);
  axis.weights.assign(static_cast<std::size_t>(out) * axis.taps, 0.0f);

  std::vector<double> raw(axis.taps);
  for (std::uint32_t i = 0; i < out; ++i) {
    const double center = (i + 0.5) * scale;
    Window w = window(i);
    if (w.hi <= w.lo) {  // cannot happen for in >= 1, but never leave a window empty
      w.lo = std::clamp<std::int64_t>(static_cast<std::int64_t>(center), 0, in - 1);
      w.hi = w.lo + 1;
    }
    double sum = 0.0;
    for (std::int64_t s = w.lo; s < w.hi; ++s) {
      raw[s - w.lo] = lanczos3((s + 0.5 - center) / filter_scale);
      sum += raw[s - w.lo];
    }
    const std::int64_t first = std::min<std::int64_t>(w.lo, in - taps);
    axis.first[i] = static_cast<std::uint32_t>(first);
    float* dst = &axis.weights[static_cast<std::size_t>(i) * axis.taps + (w.lo - first)];
    if (sum == 0.0) {
      dst[0] = 1.0f;
      continue;
    }
    for (std::int64_t s = w.lo; s < w.hi; ++s) {
      dst[s - w.lo] = static_cast<float>(raw[s - w.lo] / sum);
    }
  }
  return axis;
}

// Colour times alpha, and alpha: the form in which pixels are filtered.
void premultiply(const std::uint8_t* src, std::size_t count, Px* dst) {
  for (std::size_t i = 0; i < count; ++i, src += 4) {
    const float a = src[3];
    dst[i] = Px{static_cast<float>(src[0]), static_cast<float>(src[1]), static_cast<float>(src[2]),
                1.0f} *
             Px{a, a, a, a};
  }
}

// Horizontal pass of one row: outputs [x0, x0 + n) from the premultiplied source that starts at
// source column sx0. Four accumulators keep the additions independent of each other.
void filter_row(const Px* row, std::uint32_t sx0, const AxisWeights& hx, std::size_t x0,
                std::size_t n, Px* out) {
  const std::size_t taps = hx.taps;
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t x = x0 + j;
    const Px* s = row + (hx.first[x] - sx0);
    const float* w = &hx.weights[x * taps];
    Px a0{}, a1{}, a2{}, a3{};
    std::size_t k = 0;
    for (; k + 4 <= taps; k += 4) {
      a0 += s[k] * splat(w[k]);
      a1 += s[k + 1] * splat(w[k + 1]);
      a2 += s[k + 2] * splat(w[k + 2]);
      a3 += s[k + 3] * splat(w[k + 3]);
    }
    for (; k < taps; ++k) a0 += s[k] * splat(w[k]);
    out[j] = (a0 + a1) + (a2 + a3);
  }
}

// Vertical pass of one output row over whole rows of the ring, four rows at a time.
void accumulate_rows(const Px* const* rows, const float* w, std::size_t taps, std::size_t n,
                     Px* acc) {
  std::fill(acc, acc + n, Px{});
  std::size_t k = 0;
  for (; k + 4 <= taps; k += 4) {
    const Px* r0 = rows[k];
    const Px* r1 = rows[k + 1];
    const Px* r2 = rows[k + 2];
    const Px* r3 = rows[k + 3];
    const Px w0 = splat(w[k]), w1 = splat(w[k + 1]), w2 = splat(w[k + 2]), w3 = splat(w[k + 3]);
    for (std::size_t x = 0; x < n; ++x) {
      acc[x] += (r0[x] * w0 + r1[x] * w1) + (r2[x] * w2 + r3[x] * w3);
    }
  }
  for (; k < taps; ++k) {
    const Px* r = rows[k];
    const Px wk = splat(w[k]);
    for (std::size_t x = 0; x < n; ++x) acc[x] += r[x] * wk;
  }
}

inline std::uint8_t to_byte(float v) {
  v = std::min(std::max(v, 0.0f), 255.0f);  // NaN-free inputs; ringing is clamped here
  return static_cast<std::uint8_t>(v + 0.5f);
}

// Back to straight alpha. A pixel whose alpha rounds to 0 has no colour worth keeping.
void unpremultiply(const Px* acc, std::size_t n, std::uint8_t* dst) {
  for (std::size_t x = 0; x < n; ++x, dst += 4) {
    const Px p = acc[x];
    const float a = p[3];
    if (!(a >= 0.5f)) {
      dst[0] = dst[1] = dst[2] = dst[3] = 0;
      continue;
    }
    const Px c = p * splat(1.0f / a);
    dst[0] = to_byte(c[0]);
    dst[1] = to_byte(c[1]);
    dst[2] = to_byte(c[2]);
    dst[3] = to_byte(a);
  }
}

void resample(const RgbaImage& src, RgbaImage& dst) {
  const AxisWeights hx = axis_weights(src.width, dst.width);
  const AxisWeights vy = axis_weights(src.height, dst.height);
  const std::size_t ring_rows = vy.taps;
  const std::size_t strip =
      std::clamp<std::size_t>(kRingBudgetBytes / (ring_rows * sizeof(Px)), 1, dst.width);

  std::vector<Px> ring(ring_rows * strip);
  std::vector<Px> acc(strip);
  std::vector<Px> source_row;
  std::vector<const Px*> rows(ring_rows);

  for (std::size_t x0 = 0; x0 < dst.width; x0 += strip) {
    const std::size_t n = std::min<std::size_t>(strip, dst.width - x0);
    const std::uint32_t sx0 = hx.first[x0];
    const std::size_t sn = hx.first[x0 + n - 1] + hx.taps - sx0;
    source_row.resize(sn);

    std::uint32_t next_row = 0;  // next source row to filter into the ring
    for (std::uint32_t y = 0; y < dst.height; ++y) {
      const std::uint32_t lo = vy.first[y];
      const std::uint32_t hi = lo + static_cast<std::uint32_t>(vy.taps);
      for (; next_row < hi; ++next_row) {
        const std::uint8_t* s =
            src.pixels.data() + (static_cast<std::size_t>(next_row) * src.width + sx0) * 4;
        premultiply(s, sn, source_row.data());
        filter_row(source_row.data(), sx0, hx, x0, n, &ring[(next_row % ring_rows) * strip]);
      }
      for (std::size_t k = 0; k < ring_rows; ++k) rows[k] = &ring[((lo + k) % ring_rows) * strip];
      accumulate_rows(rows.data(), &vy.weights[static_cast<std::size_t>(y) * vy.taps], vy.taps, n,
                      acc.data());
      unpremultiply(acc.data(), n,
                    dst.pixels.data() + (static_cast<std::size_t>(y) * dst.width + x0) * 4);
    }
  }
}

}  // namespace

Result<RgbaImage> lanczos3_resize(const RgbaImage& source, std::uint32_t width,
                                  std::uint32_t height) {
  RgbaImage out;
  out.width = std::max(width, 1u);
  out.height = std::max(height, 1u);
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::size_t>(out.width), out.height, &bytes) ||
      __builtin_mul_overflow(bytes, std::size_t{4}, &bytes)) {
    return fail(std::string(msg::kTooLarge));
  }
  try {
    out.pixels.resize(bytes);
    // With nothing to sample the result stays fully transparent.
    if (source.width != 0 && source.height != 0) resample(source, out);
  } catch (const std::bad_alloc&) {
    return fail(std::string(msg::kTooLarge));
  } catch (const std::length_error&) {
    return fail(std::string(msg::kTooLarge));
  }
  return out;
}

}  // namespace kestrova
