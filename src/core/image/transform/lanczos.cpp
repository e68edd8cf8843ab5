#include "core/image/transform/lanczos.h"

#include "core/image/pixel_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

#include "core/messages.h"
#include "core/out_of_memory.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The 32-byte vectors below only ever live inside inlined functions; the note about their calling
// convention without AVX does not apply.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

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

// Output index i covers [offset + i * scale, offset + (i + 1) * scale) of the source's `in`
// samples, with scale = extent / out.
AxisWeights axis_weights(std::uint32_t in, std::uint32_t out, double offset, double extent) {
  AxisWeights axis;
  axis.first.resize(out);
  if (in == out && offset == 0.0 && extent == in) {
    // Unchanged axis: an exact copy, not a filter whose side lobes are merely close to zero.
    axis.weights.assign(out, 1.0f);
    for (std::uint32_t i = 0; i < out; ++i) axis.first[i] = i;
    return axis;
  }
  const double scale = extent / out;
  const double filter_scale = std::max(scale, 1.0);  // a reduction widens the filter
  const double support = kLobes * filter_scale;
  const auto center_of = [&](std::uint32_t i) { return offset + (i + 0.5) * scale; };
  const auto window = [&](std::uint32_t i) {
    const double center = center_of(i);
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
    const double center = center_of(i);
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

// Two pixels, and the unaligned loads and stores of them and of one pixel. With an AVX-capable
// clone a pair is one instruction; elsewhere it is two SSE (or NEON) instructions with the same
// lane-by-lane result, so every clone gives identical pictures.
using Px2 = float __attribute__((vector_size(32)));

inline Px2 load2(const float* p) {
  Px2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline Px load1(const float* p) {
  Px v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store2(float* p, Px2 v) {
  std::memcpy(p, &v, sizeof v);
}
inline void store1(float* p, Px v) {
  std::memcpy(p, &v, sizeof v);
}
inline Px fold(Px2 v) {
  return __builtin_shufflevector(v, v, 0, 1, 2, 3) + __builtin_shufflevector(v, v, 4, 5, 6, 7);
}

// Clones of the hot loops for AVX2 processors, chosen once at load time; the baseline build
// stays plain x86-64. FMA is deliberately not enabled: fused and unfused sums differ in the last
// bit, and a picture must not depend on the processor it was made on.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_ADDRESS__)
#define KESTROVA_HOT __attribute__((target_clones("avx2", "default")))
#else
#define KESTROVA_HOT
#endif

// Colour times alpha, and alpha: the form in which pixels are filtered.
KESTROVA_HOT void premultiply(const std::uint8_t* src, std::size_t count, float* dst) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Byte-to-float conversion through the integer unpacks: compilers lower a generic vector
  // conversion of bytes to one scalar conversion per byte.
  const __m128i zero = _mm_setzero_si128();
  const __m128 colour = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  for (; i + 4 <= count; i += 4) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 4));
    const __m128i lo = _mm_unpacklo_epi8(bytes, zero);
    const __m128i hi = _mm_unpackhi_epi8(bytes, zero);
    const __m128i words[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                              _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
    for (int p = 0; p < 4; ++p) {
      const __m128 f = _mm_cvtepi32_ps(words[p]);
      const __m128 alpha = _mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 3, 3, 3));
      const __m128 pre =
          _mm_or_ps(_mm_and_ps(_mm_mul_ps(f, alpha), colour), _mm_andnot_ps(colour, f));
      _mm_storeu_ps(dst + (i + p) * 4, pre);
    }
  }
#endif
  for (; i < count; ++i) {
    const std::uint8_t* p = src + i * 4;
    const float a = p[3];
    store1(dst + i * 4, Px{static_cast<float>(p[0]) * a, static_cast<float>(p[1]) * a,
                           static_cast<float>(p[2]) * a, a});
  }
}

// Horizontal pass of one row: outputs [x0, x0 + n) from the premultiplied source that starts at
// source column sx0. `wide` holds every weight four times over, one per channel, so a tap is a
// plain multiply of two loaded vectors; two taps are taken at once and two sums run side by side.
KESTROVA_HOT void filter_row(const float* row, std::uint32_t sx0, const std::uint32_t* first,
                             const float* wide, std::size_t taps, std::size_t x0, std::size_t n,
                             float* out) {
  const std::size_t len = taps * 4;
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t x = x0 + j;
    const float* s = row + static_cast<std::size_t>(first[x] - sx0) * 4;
    const float* w = wide + x * len;
    Px2 a0{}, a1{};
    std::size_t k = 0;
    for (; k + 16 <= len; k += 16) {
      a0 += load2(s + k) * load2(w + k);
      a1 += load2(s + k + 8) * load2(w + k + 8);
    }
    if (k + 8 <= len) {
      a0 += load2(s + k) * load2(w + k);
      k += 8;
    }
    Px sum = fold(a0 + a1);
    if (k < len) sum += load1(s + k) * load1(w + k);
    store1(out + j * 4, sum);
  }
}

// Vertical pass of one output row over whole rows of the ring (n pixels each), four rows at a
// time so that the sum is read and written once per four rows.
KESTROVA_HOT void accumulate_rows(const float* const* rows, const float* w, std::size_t taps,
                                  std::size_t n, float* acc) {
  const std::size_t len = n * 4;
  std::size_t k = 0;
  for (; k < taps; k += 4) {
    const std::size_t group = std::min<std::size_t>(4, taps - k);
    const float* r0 = rows[k];
    const float* r1 = group > 1 ? rows[k + 1] : r0;
    const float* r2 = group > 2 ? rows[k + 2] : r0;
    const float* r3 = group > 3 ? rows[k + 3] : r0;
    const float w0 = w[k];
    const float w1 = group > 1 ? w[k + 1] : 0.0f;
    const float w2 = group > 2 ? w[k + 2] : 0.0f;
    const float w3 = group > 3 ? w[k + 3] : 0.0f;
    const Px2 v0{w0, w0, w0, w0, w0, w0, w0, w0}, v1{w1, w1, w1, w1, w1, w1, w1, w1},
        v2{w2, w2, w2, w2, w2, w2, w2, w2}, v3{w3, w3, w3, w3, w3, w3, w3, w3};
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
      const Px2 sum =
          (load2(r0 + i) * v0 + load2(r1 + i) * v1) + (load2(r2 + i) * v2 + load2(r3 + i) * v3);
      store2(acc + i, k == 0 ? sum : load2(acc + i) + sum);
    }
    if (i < len) {
      const Px sum = (load1(r0 + i) * splat(w0) + load1(r1 + i) * splat(w1)) +
                     (load1(r2 + i) * splat(w2) + load1(r3 + i) * splat(w3));
      store1(acc + i, k == 0 ? sum : load1(acc + i) + sum);
    }
  }
}

inline std::uint8_t to_byte(float v) {
  v = std::min(std::max(v, 0.0f), 255.0f);  // NaN-free inputs; ringing is clamped here
  return static_cast<std::uint8_t>(v + 0.5f);
}

// Back to straight alpha. A pixel whose alpha rounds to 0 has no colour worth keeping.
KESTROVA_HOT void unpremultiply(const float* acc, std::size_t n, std::uint8_t* dst) {
  std::size_t x = 0;
#if defined(__SSE2__)
  // Four pixels at a time: scale, clamp, round (half up, as to_byte) and pack to bytes.
  const __m128 colour = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 top = _mm_set1_ps(255.0f);
  const __m128 zero = _mm_setzero_ps();
  for (; x + 4 <= n; x += 4) {
    __m128i words[4];
    for (int i = 0; i < 4; ++i) {
      const __m128 p = _mm_loadu_ps(acc + (x + i) * 4);
      const __m128 alpha = _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3));
      const __m128 visible = _mm_cmpge_ps(alpha, half);
      const __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), alpha);
      __m128 v = _mm_or_ps(_mm_and_ps(_mm_mul_ps(p, inverse), colour), _mm_andnot_ps(colour, p));
      v = _mm_min_ps(_mm_max_ps(v, zero), top);
      v = _mm_and_ps(_mm_add_ps(v, half), visible);
      words[i] = _mm_cvttps_epi32(v);
    }
    const __m128i lo = _mm_packs_epi32(words[0], words[1]);
    const __m128i hi = _mm_packs_epi32(words[2], words[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 4), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; x < n; ++x) {
    std::uint8_t* d = dst + x * 4;
    const Px p = load1(acc + x * 4);
    const float a = p[3];
    if (!(a >= 0.5f)) {
      d[0] = d[1] = d[2] = d[3] = 0;
      continue;
    }
    const Px c = p * splat(1.0f / a);
    d[0] = to_byte(c[0]);
    d[1] = to_byte(c[1]);
    d[2] = to_byte(c[2]);
    d[3] = to_byte(a);
  }
}

// Each weight four times over, one per channel (see filter_row).
std::vector<float> widen(const std::vector<float>& weights) {
  std::vector<float> wide(weights.size() * 4);
  for (std::size_t i = 0; i < weights.size(); ++i) {
    std::fill_n(&wide[i * 4], 4, weights[i]);
  }
  return wide;
}

struct Axes {
  AxisWeights hx;
  AxisWeights vy;
  std::vector<float> hwide;
};

Axes axes_for(std::uint32_t source_width, std::uint32_t source_height, const SourceArea& area,
              const RgbaImage& dst) {
  Axes axes{axis_weights(source_width, dst.width, area.left, area.width),
            axis_weights(source_height, dst.height, area.top, area.height),
            {}};
  axes.hwide = widen(axes.hx.weights);
  return axes;
}

// Output columns per strip: as many as let a ring of the rows one output row spans stay within
// its budget, and never more than the picture's width.
std::size_t strip_width(const Axes& axes, const RgbaImage& dst) {
  return std::clamp<std::size_t>(kRingBudgetBytes / (axes.vy.taps * sizeof(Px)), 1, dst.width);
}

// One vertical strip of the result, columns [x0, x0 + n): source rows go in top to bottom, each
// filtered horizontally into a ring that holds the last `taps` of them, and every output row whose
// rows are all in the ring is made at once. Whether the source is held whole or arrives from a
// decoder a row at a time, the arithmetic is the same, and so is every pixel.
struct Strip {
  const Axes* axes = nullptr;
  RgbaImage* dst = nullptr;
  std::size_t x0 = 0;
  std::size_t n = 0;
  std::uint32_t sx0 = 0;  // first source column the strip reads
  std::size_t sn = 0;     // source columns it reads
  std::vector<float> ring;
  std::vector<float> acc;
  std::vector<float> source_row;
  std::vector<const float*> rows;
  std::uint32_t next_row = 0;  // next source row to arrive
  std::uint32_t next_y = 0;    // next output row to make
};

void begin_strip(Strip& strip, const Axes& axes, RgbaImage& dst, std::size_t x0, std::size_t n,
                 std::size_t capacity) {
  strip.axes = &axes;
  strip.dst = &dst;
  strip.x0 = x0;
  strip.n = n;
  strip.sx0 = axes.hx.first[x0];
  strip.sn = axes.hx.first[x0 + n - 1] + axes.hx.taps - strip.sx0;
  strip.ring.resize(axes.vy.taps * capacity * 4);
  strip.acc.resize(capacity * 4);
  strip.source_row.resize(strip.sn * 4);
  strip.rows.resize(axes.vy.taps);
  strip.next_row = 0;
  strip.next_y = 0;
}

// The output rows whose source rows have all arrived.
void make_ready_rows(Strip& strip) {
  const Axes& axes = *strip.axes;
  const std::size_t taps = axes.vy.taps;
  const std::size_t stride = strip.acc.size();
  RgbaImage& dst = *strip.dst;
  for (; strip.next_y < dst.height; ++strip.next_y) {
    const std::uint32_t lo = axes.vy.first[strip.next_y];
    if (lo + taps > strip.next_row) return;
    for (std::size_t k = 0; k < taps; ++k) {
      strip.rows[k] = &strip.ring[((lo + k) % taps) * stride];
    }
    accumulate_rows(strip.rows.data(), &axes.vy.weights[std::size_t{strip.next_y} * taps], taps,
                    strip.n, strip.acc.data());
    unpremultiply(strip.acc.data(), strip.n,
                  dst.pixels.data() + (std::size_t{strip.next_y} * dst.width + strip.x0) * 4);
  }
}

// The next source row (its whole width of RGBA pixels). A row no output row needs any more is
// passed over.
void push_row(Strip& strip, const std::uint8_t* row) {
  const Axes& axes = *strip.axes;
  const std::uint32_t r = strip.next_row;
  if (strip.next_y < strip.dst->height) {
    premultiply(row + std::size_t{strip.sx0} * 4, strip.sn, strip.source_row.data());
    filter_row(strip.source_row.data(), strip.sx0, axes.hx.first.data(), axes.hwide.data(),
               axes.hx.taps, strip.x0, strip.n, &strip.ring[(r % axes.vy.taps) * strip.acc.size()]);
  }
  strip.next_row = r + 1;
  make_ready_rows(strip);
}

void resample(const RgbaImage& src, const SourceArea& area, RgbaImage& dst) {
  const Axes axes = axes_for(src.width, src.height, area, dst);
  const std::size_t capacity = strip_width(axes, dst);
  Strip strip;
  for (std::size_t x0 = 0; x0 < dst.width; x0 += capacity) {
    begin_strip(strip, axes, dst, x0, std::min<std::size_t>(capacity, dst.width - x0), capacity);
    for (std::uint32_t y = 0; y < src.height && strip.next_y < dst.height; ++y) {
      push_row(strip, src.pixels.data() + std::size_t{y} * src.width * 4);
    }
  }
}

}  // namespace

struct RowResize {
  Axes axes;
  Strip strip;
};

void RowResizeEnd::operator()(RowResize* resize) const {
  delete resize;
}

std::unique_ptr<RowResize, RowResizeEnd> start_row_resize(std::uint32_t source_width,
                                                          std::uint32_t source_height,
                                                          const SourceArea& area,
                                                          std::uint32_t width, std::uint32_t height,
                                                          RgbaImage& out) {
  if (source_width == 0 || source_height == 0 || width == 0 || height == 0) return nullptr;
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::size_t>(width), height, &bytes) ||
      __builtin_mul_overflow(bytes, std::size_t{4}, &bytes)) {
    return nullptr;
  }
  std::unique_ptr<RowResize, RowResizeEnd> resize(new RowResize);
  out.width = width;
  out.height = height;
  resize->axes = axes_for(source_width, source_height, area, out);
  if (strip_width(resize->axes, out) < width) return nullptr;
  allocate_pixels(out.pixels, bytes);
  begin_strip(resize->strip, resize->axes, out, 0, width, width);
  return resize;
}

void push_source_row(RowResize& resize, const std::uint8_t* row) {
  push_row(resize.strip, row);
}

Result<RgbaImage> lanczos3_resize(const RgbaImage& source, std::uint32_t width,
                                  std::uint32_t height) {
  return lanczos3_resize_area(
      source,
      SourceArea{0.0, 0.0, static_cast<double>(source.width), static_cast<double>(source.height)},
      width, height);
}

Result<RgbaImage> lanczos3_resize_area(const RgbaImage& source, const SourceArea& area,
                                       std::uint32_t width, std::uint32_t height) {
  RgbaImage out;
  out.width = std::max(width, 1u);
  out.height = std::max(height, 1u);
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::size_t>(out.width), out.height, &bytes) ||
      __builtin_mul_overflow(bytes, std::size_t{4}, &bytes)) {
    return fail(std::string(msg::kTooLarge));
  }
  return unless_out_of_memory(
      [&]() -> Result<RgbaImage> {
        allocate_pixels(out.pixels, bytes);
        // With nothing to sample the result stays fully transparent.
        if (source.width != 0 && source.height != 0) resample(source, area, out);
        return std::move(out);
      },
      [] { return Result<RgbaImage>(fail(std::string(msg::kTooLarge))); });
}

}  // namespace kestrova
