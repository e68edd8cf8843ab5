// The pictures the engine benchmarks work on, generated once with our own encoders into a cache
// folder and reused by later runs: a 24-megapixel photo-like JPEG and a folder of 2,000 mixed
// images. KESTROVA_BENCH_PHOTO names a real JPEG to use instead of the generated one.
#pragma once

#include <filesystem>

namespace kestrova::bench {

// The folder that holds the generated files: $KESTROVA_BENCH_CACHE, else the system's temporary
// folder, with a versioned name so that a change of the generator starts afresh.
std::filesystem::path corpus_dir();

// How the 24-megapixel JPEG was written: baseline 4:2:0 by the system libjpeg, as cameras and
// phones write, or progressive by our own encoder, as files that went through an optimiser are.
// A progressive file costs its decoder a buffer of every DCT coefficient of the picture.
enum class PhotoKind { Baseline, Progressive };

// A 6000 x 4000 JPEG at quality 92 with photo-like detail and noise, or $KESTROVA_BENCH_PHOTO
// (for either kind) to measure a real photo.
const std::filesystem::path& photo_24mp(PhotoKind kind);

// A folder of 2,000 images: JPEG, PNG, WebP and GIF in turn, 160 to 1,600 px a side, every
// fourth GIF animated with three frames.
const std::filesystem::path& mixed_folder();

}  // namespace kestrova::bench
