// Metadata transfer on arbitrary bytes: the input is split into a source file and an encoded
// output. Besides "no crash, no out-of-bounds read", the RIFF reader and writer must agree: writing
// the chunks of a readable file and reading them again gives the same chunks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/image/metadata/metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t split = (data[0] | (data[1] << 8)) % (size - 1);
  const kestrova::ByteView source(data + 2, split);
  const kestrova::ByteView output(data + 2 + split, size - 2 - split);

  const auto carried = kestrova::carry_metadata(source, output);
  if (carried && carried->empty()) std::abort();

  for (const kestrova::ByteView file : {source, output}) {
    if (const auto chunks = kestrova::parse_webp_chunks(file)) {
      const auto again = kestrova::parse_webp_chunks(kestrova::write_webp_riff(*chunks));
      if (!again || again->size() != chunks->size()) std::abort();
      for (std::size_t i = 0; i < chunks->size(); ++i) {
        if ((*again)[i].code != (*chunks)[i].code || (*again)[i].data != (*chunks)[i].data) {
          std::abort();
        }
      }
    }
    if (auto exif = kestrova::strip_exif_prefix(file)) kestrova::reset_exif_orientation(*exif);
  }
  return 0;
}
