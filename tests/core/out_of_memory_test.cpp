// Out of memory in a decoder's or encoder's own words: each library says it differently, and the
// user must read every one of them as a picture too large to handle; a limit that a file exceeds
// is not a shortage and keeps its own message.
#include "core/out_of_memory.h"

#include <avif/avif.h>
#include <cairo.h>

#include <cstdio>
#include <string>

// jpeglib.h needs size_t and FILE before it.
#include <jerror.h>
#include <jpeglib.h>

#include <gtest/gtest.h>

#include "core/messages.h"

namespace kestrova {
namespace {

// libjpeg's text for its out-of-memory error, as its own message table words it.
std::string libjpeg_out_of_memory_text() {
  jpeg_error_mgr err;
  jpeg_std_error(&err);
  char text[JMSG_LENGTH_MAX];
  std::snprintf(text, sizeof text, err.jpeg_message_table[JERR_OUT_OF_MEMORY], 4);
  return text;
}

TEST(LibraryErrorText, EveryLibrarysOutOfMemoryIsAPictureTooLarge) {
  const std::string shortages[] = {
      libjpeg_out_of_memory_text(),                    // "Insufficient memory (case 4)"
      avifResultToString(AVIF_RESULT_OUT_OF_MEMORY),   // libavif
      cairo_status_to_string(CAIRO_STATUS_NO_MEMORY),  // cairo, under librsvg
      "Rendering error: Cairo error: NoMemory",        // librsvg quoting cairo
      "Out of memory",                                 // libpng, libtiff, stb
      "insufficient memory to read chunk",             // libpng
      "png_image_write_: out of memory",               // libpng's simplified writer
      "No space for LZW code table",                   // libtiff
      "Failed to allocate memory for strip offsets (4 elements of 8 bytes each)",  // libtiff
      "Cannot allocate buffer",                                                    // libtiff
      "Memory allocation failed while processing sCAL",                            // libpng
      "WebP encoder out of memory",                                  // libwebp's status, named here
      "aom_codec_encode() failed: Memory allocation error: (null)",  // the AV1 encoder, via libavif
  };
  for (const auto& text : shortages) {
    EXPECT_TRUE(is_out_of_memory_text(text)) << text;
    EXPECT_EQ(library_error_text(text), msg::kTooLarge) << text;
  }
}

TEST(LibraryErrorText, OtherTextsKeepTheirMessages) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      // Limits that the file exceeds, not shortages: the decoders' limit for one picture reads
      // as a picture too large, like the pixel limit.
      {"Memory limit exceeded", msg::kTooLarge.data()},
      {"Memory allocation of 600000000 bytes is beyond the 536870912 byte limit defined in open "
       "options",
       "处理失败：Memory allocation of 600000000 bytes is beyond the 536870912 byte limit defined "
       "in open options"},
      {"Backing store not supported", "处理失败：Backing store not supported"},
      {"Premature end of JPEG file", "图片已损坏或格式不完整"},
      {"No space left on device (os error 28)", "处理失败：No space left on device (os error 28)"},
      {"", "处理失败"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(is_out_of_memory_text(c.text)) << c.text;
    EXPECT_EQ(library_error_text(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace kestrova
