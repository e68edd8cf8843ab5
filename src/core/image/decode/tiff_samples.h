// The stored TIFF pixels that the TIFF reader converts itself, rather than through libtiff's RGBA
// reader: 8- and 16-bit grey or RGB, floating-point grey or RGB (16, 32 or 64 bits a sample), each
// with or without alpha, and 16-bit CMYK with or without alpha. Pixels arrive here interleaved, in
// the machine's byte order, whatever their order in the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrova {

enum class StoredColour { Grey, Rgb, Cmyk };

inline constexpr std::size_t kMaxStoredSamples = 5;  // CMYK and alpha

struct StoredPixel {
  StoredColour colour = StoredColour::Grey;
  std::uint16_t samples = 1;  // 1..kMaxStoredSamples, the last one alpha when it is an extra
  std::uint16_t bits = 8;  // per sample: 8 or 16 for integers (16 for CMYK); 16, 32, 64 for floats
  bool is_float = false;

  std::size_t sample_bytes() const { return bits / 8u; }
  std::size_t bytes() const { return std::size_t{samples} * sample_bytes(); }
};

// What a range tag or the picture itself says about one sample's span of float values.
struct SampleSpan {
  double low = 0.0;
  double high = 1.0;
};

// Maps float samples onto 0..255: sample c's value low[c] becomes 0 and high[c] becomes 255.
struct FloatScale {
  std::array<double, kMaxStoredSamples> low{};
  std::array<double, kMaxStoredSamples> factor{};
};

FloatScale float_scale(const std::array<SampleSpan, kMaxStoredSamples>& spans);

// The top of the scale a float picture without range tags was written on, from its largest
// finite sample: 1, 255 or 65535, the least of them that the sample does not pass by more than
// half of it.
inline constexpr double kLargestFloatScale = 65535.0;
double untagged_float_high(double largest);

// One float sample of `bits` (16: IEEE half, 32, 64) in the machine's byte order.
double float_sample(const std::uint8_t* at, std::uint16_t bits);

// The largest finite sample among `count` float pixels, or `so_far` when none is larger.
// Infinities and NaN are not values of the picture's range: they are clamped like any sample
// outside it once the range is known.
double largest_finite_sample(const std::uint8_t* in, std::size_t count, const StoredPixel& pixel,
                             double so_far);

// `count` stored pixels to RGBA; `scale` is read for float pixels only.
void convert_stored_pixels(const std::uint8_t* in, std::size_t count, const StoredPixel& pixel,
                           const FloatScale& scale, std::uint8_t* out);

}  // namespace kestrova
