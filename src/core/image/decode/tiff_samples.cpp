#include "core/image/decode/tiff_samples.h"

#include <cmath>
#include <cstring>

namespace kestrova {

namespace {

std::uint16_t sample16(const std::uint8_t* at) {
  std::uint16_t v;
  std::memcpy(&v, at, 2);
  return v;
}

double half_to_double(std::uint16_t h) {
  const int exponent = (h >> 10) & 0x1f;
  const int mantissa = h & 0x3ff;
  double magnitude;
  if (exponent == 0) {
    magnitude = std::ldexp(mantissa, -24);  // zero and subnormals
  } else if (exponent == 31) {
    magnitude = mantissa == 0 ? HUGE_VAL : std::nan("");
  } else {
    magnitude = std::ldexp(mantissa + 1024, exponent - 25);
  }
  return (h & 0x8000) ? -magnitude : magnitude;
}

std::uint8_t narrow16(std::uint16_t v) {
  return static_cast<std::uint8_t>((v + 128u) / 257u);
}

// Scaled onto 0..255, clamped, rounded; NaN counts as 0.
std::uint8_t narrow_scaled(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<std::uint8_t>(v + 0.5);
}

// One ink over white: 255 x (1 - ink) x (1 - black), rounded once.
std::uint8_t cmyk_channel(std::uint16_t ink, std::uint16_t black) {
  constexpr std::uint64_t kFull = 65535;
  const std::uint64_t product = (kFull - ink) * (kFull - black) * 255;
  return static_cast<std::uint8_t>((product + kFull * kFull / 2) / (kFull * kFull));
}

void convert_cmyk(const std::uint8_t* in, std::size_t count, std::uint16_t samples,
                  std::uint8_t* out) {
  for (std::size_t x = 0; x < count; ++x, out += 4, in += std::size_t{samples} * 2) {
    const std::uint16_t k = sample16(in + 6);
    for (std::size_t c = 0; c < 3; ++c) out[c] = cmyk_channel(sample16(in + 2 * c), k);
    out[3] = samples == 5 ? narrow16(sample16(in + 8)) : 255;
  }
}

// Grey or RGB, with or without alpha; `narrow(at, c)` gives the byte of sample c stored at `at`.
template <class Narrow>
void convert_channels(const std::uint8_t* in, std::size_t count, const StoredPixel& pixel,
                      Narrow narrow, std::uint8_t* out) {
  const std::size_t step = pixel.sample_bytes();
  for (std::size_t x = 0; x < count; ++x, out += 4) {
    std::uint8_t v[kMaxStoredSamples] = {};
    for (std::size_t c = 0; c < pixel.samples; ++c, in += step) v[c] = narrow(in, c);
    if (pixel.colour == StoredColour::Grey) {
      out[0] = out[1] = out[2] = v[0];
      out[3] = pixel.samples >= 2 ? v[1] : 255;
    } else {
      std::memcpy(out, v, 3);
      out[3] = pixel.samples >= 4 ? v[3] : 255;
    }
  }
}

}  // namespace

FloatScale float_scale(const std::array<SampleSpan, kMaxStoredSamples>& spans) {
  FloatScale scale;
  for (std::size_t c = 0; c < kMaxStoredSamples; ++c) {
    scale.low[c] = spans[c].low;
    scale.factor[c] = 255.0 / (spans[c].high - spans[c].low);
  }
  return scale;
}

// Colour conversion, sharpening and resampling push a few samples past the top of their scale (a
// 0..1 picture often holds 1.002, ringing a few tenths more): up to half the scale above its top
// is overshoot, clamped, and anything further says the picture was written on the next scale. A
// picture on a larger scale whose brightest sample stays within 1.5 x the smaller one would be
// all but black there (1.5 / 255 or 383 / 65535 of its top), so reading it on the smaller scale
// misreads nothing that held a picture. Past 1.5 x 65535 the data is no integer scale's: 0..65535,
// clamped, keeps the most of it.
double untagged_float_high(double largest) {
  constexpr double kOvershoot = 1.5;
  for (const double high : {1.0, 255.0}) {
    if (largest <= high * kOvershoot) return high;
  }
  return kLargestFloatScale;
}

double float_sample(const std::uint8_t* at, std::uint16_t bits) {
  if (bits == 16) return half_to_double(sample16(at));
  if (bits == 32) {
    float v;
    std::memcpy(&v, at, 4);
    return v;
  }
  double v;
  std::memcpy(&v, at, 8);
  return v;
}

double largest_finite_sample(const std::uint8_t* in, std::size_t count, const StoredPixel& pixel,
                             double so_far) {
  const std::size_t samples = count * pixel.samples;
  for (std::size_t i = 0; i < samples; ++i, in += pixel.sample_bytes()) {
    const double v = float_sample(in, pixel.bits);
    if (std::isfinite(v) && v > so_far) so_far = v;
  }
  return so_far;
}

void convert_stored_pixels(const std::uint8_t* in, std::size_t count, const StoredPixel& pixel,
                           const FloatScale& scale, std::uint8_t* out) {
  if (pixel.colour == StoredColour::Cmyk) {
    convert_cmyk(in, count, pixel.samples, out);
  } else if (pixel.is_float) {
    const std::uint16_t bits = pixel.bits;
    convert_channels(
        in, count, pixel,
        [&](const std::uint8_t* at, std::size_t c) {
          return narrow_scaled((float_sample(at, bits) - scale.low[c]) * scale.factor[c]);
        },
        out);
  } else if (pixel.bits == 16) {
    convert_channels(
        in, count, pixel,
        [](const std::uint8_t* at, std::size_t) { return narrow16(sample16(at)); }, out);
  } else {
    convert_channels(
        in, count, pixel, [](const std::uint8_t* at, std::size_t) { return *at; }, out);
  }
}

}  // namespace kestrova
