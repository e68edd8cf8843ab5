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
  KMJ_ABORTED = 1,        // the library stopped with a fatal error; nothing is left allocated
  KMJ_OUT_OF_MEMORY = 2,  // as KMJ_ABORTED, because memory it asked for was not given
};

typedef struct KmjOutput {
  unsigned char* data;  // allocated with malloc; the caller frees it with free()
  unsigned long size;
  char message[200];  // the library's text when it stopped
  int out_of_memory;  // it stopped because memory it asked for was not given
} KmjOutput;

// Compresses 8-bit RGBA rows (4 bytes per pixel, top to bottom) into a progressive JPEG with
// optimised scans and Huffman tables. The alpha byte is dropped, not blended: the library is fed
// RGB one row at a time, so no RGB copy of the whole picture is made. Chroma is 4:2:0 below
// quality 90 and 4:4:4 from 90. `rows_read`, when not null, is called with `context` once the
// last row has been read: the library then works from its own coefficients only, and the caller
// may free the rows. Returns a KmjStatus.
int kestrova_mozjpeg_encode(const unsigned char* rgba, unsigned width, unsigned height, int quality,
                            void (*rows_read)(void* context), void* context, KmjOutput* out);

#ifdef __cplusplus
}
#endif
