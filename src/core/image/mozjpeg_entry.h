// The one entry into our private copy of mozjpeg. Everything else of that library is hidden
// inside the isolated object (scripts/build-mozjpeg.sh), so it cannot clash with the system
// libjpeg that the decoders and the desktop libraries load.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum KmjStatus {
  KMJ_OK = 0,
  KMJ_ABORTED = 1,  // the library stopped with a fatal error
};

typedef struct KmjOutput {
  unsigned char* data;  // allocated with malloc; the caller frees it with free()
  unsigned long size;
  char message[200];  // the library's text when it stopped
} KmjOutput;

// Compresses packed 8-bit RGB rows (top to bottom) into a progressive JPEG with optimised scans
// and Huffman tables; 4:2:0 chroma below quality 90, 4:4:4 from 90. Returns a KmjStatus.
int kestrova_mozjpeg_encode(const unsigned char* rgb, unsigned width, unsigned height, int quality,
                            KmjOutput* out);

#ifdef __cplusplus
}
#endif
