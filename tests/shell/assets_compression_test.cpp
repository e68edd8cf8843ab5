/*
 * Checks that the Brotli output of brotli_store and brotli_compress is valid. Each stream is
 * decoded with the library's one-shot decoder and compared byte for byte with its input.
 */
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <random>

#include "shell/context/asset_compression.h"

namespace kestrova {
namespace {

std::optional<std::string> decompress(const std::string& stream, std::size_t expected) {
  // The buffer has 16 spare bytes, so a stream that decodes to a few more bytes than expected
  // still succeeds. The comparison then reports the mismatch.
  std::string out(expected + 16, '\0');
  // Passed in as the buffer's capacity; the decoder overwrites it with the decoded length, which
  // the resize below uses.
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()),
                              &size, reinterpret_cast<std::uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::string random_bytes(std::size_t n) {
  // A fixed seed gives every run the same bytes. Random bytes barely compress, so stored output
  // can be measured against the input size.
  std::mt19937 gen(42);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Lengths at the edges of the meta-block length forms (four, five and six nibbles) and of the
// largest block, where a stream would be split.
TEST(AssetCompressionTest, StoredStreamsRoundTripAtEveryLengthForm) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65537},
                        std::size_t{1} << 20, (std::size_t{1} << 20) + 1, std::size_t{1} << 24,
                        (std::size_t{1} << 24) + 3}) {
    const std::string data = random_bytes(n);
    const std::string stream = brotli_store(data);
    // Stored output may add at most 16 bytes of headers, whatever the length.
    EXPECT_LE(stream.size(), n + 16) << n;
    auto back = decompress(stream, n);
    ASSERT_TRUE(back.has_value()) << n;
    EXPECT_TRUE(*back == data) << n;
  }
}

TEST(AssetCompressionTest, CompressedStreamsRoundTrip) {
  const std::string text = std::string(5000, 'a') + "<div id=\"root\"></div>" + random_bytes(300);
  auto stream = brotli_compress(text, true);
  ASSERT_TRUE(stream.ok());
  // The 5000 repeated characters make the input compress well. The text is 5321 bytes, so the
  // stream must be under 1330.
  EXPECT_LT(stream->size(), text.size() / 4);
  EXPECT_EQ(decompress(*stream, text.size()), text);
  // Even an empty input must give a complete stream that decodes to nothing.
  auto empty = brotli_compress("", false);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(decompress(*empty, 0), "");
}

}  // namespace
}  // namespace kestrova
