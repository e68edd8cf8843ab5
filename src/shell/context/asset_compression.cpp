#include "shell/context/asset_compression.h"

#include <brotli/encode.h>

#include <cstdint>

namespace kestrova {
namespace {

// Writes bits least significant first, as brotli streams are read.
class BitWriter {
 public:
  void put(std::uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (used_ == 0) out_.push_back('\0');
      if ((value >> i) & 1u) out_.back() = static_cast<char>(out_.back() | (1 << used_));
      used_ = (used_ + 1) % 8;
    }
  }
  // Pads the current byte with zero bits.
  void align() { used_ = 0; }
  void bytes(std::string_view data) {
    align();
    out_.append(data);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  int used_ = 0;
};

// The largest meta-block length that six nibbles can carry.
constexpr std::size_t kMaxBlock = std::size_t{1} << 24;

}  // namespace

Result<std::string> brotli_compress(std::string_view data, bool text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return fail("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string brotli_store(std::string_view data) {
  BitWriter w;
  // Stream header: window bits 22 ("1" then n = 5 in three bits).
  w.put(1, 1);
  w.put(5, 3);
  while (!data.empty()) {
    const std::size_t length = data.size() < kMaxBlock ? data.size() : kMaxBlock;
    const std::uint32_t mlen = static_cast<std::uint32_t>(length - 1);
    const int nibbles = mlen < (1u << 16) ? 4 : mlen < (1u << 20) ? 5 : 6;
    w.put(0, 1);                                        // ISLAST
    w.put(static_cast<std::uint32_t>(nibbles - 4), 2);  // MNIBBLES
    w.put(mlen, nibbles * 4);                           // MLEN - 1
    w.put(1, 1);                                        // ISUNCOMPRESSED
    w.bytes(data.substr(0, length));
    data.remove_prefix(length);
  }
  w.put(1, 1);  // ISLAST
  w.put(1, 1);  // ISLASTEMPTY
  return w.take();
}

}  // namespace kestrova
