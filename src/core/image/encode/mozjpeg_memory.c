// The system-dependent part of our private mozjpeg's memory manager, built in place of the
// library's own jmemnobs.c (scripts/build-mozjpeg.sh): blocks come from malloc as there, but
// large blocks (the whole picture's DCT coefficients, quantised and not, that progressive and
// optimised-scan encoding keep: megabytes for a photo) are mappings of their own, aligned to and
// offered huge pages before their first use, and returned to the system when freed. Faulting
// them in 4 KiB at a time cost about a tenth of the encoder's time in a batch resize. Which pages
// back a block changes nothing in what is encoded.
#define JPEG_INTERNALS
// The library's own headers, in the order in which they need each other.
#include "jinclude.h"

#include "jpeglib.h"

#include "jmemsys.h"

#include <stddef.h>
#include <stdlib.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#define HUGE_PAGE ((size_t)2 << 20)
// Blocks from this size on get a mapping of their own in whole huge pages; a little of the last
// one may stay unused.
#define LARGE_BLOCK ((size_t)1 << 20)

// Every large block starts with this header, so that freeing it needs nothing but the block:
// the length of its own mapping, or 0 for a block from malloc. It keeps the block's data aligned
// for any object the library places in it.
typedef union {
  size_t mapped;
  max_align_t align;
} LargeHeader;

GLOBAL(void*)
jpeg_get_small(j_common_ptr cinfo, size_t sizeofobject) {
  (void)cinfo;
  return malloc(sizeofobject);
}

GLOBAL(void)
jpeg_free_small(j_common_ptr cinfo, void* object, size_t sizeofobject) {
  (void)cinfo;
  (void)sizeofobject;
  free(object);
}

GLOBAL(void*)
jpeg_get_large(j_common_ptr cinfo, size_t sizeofobject) {
  LargeHeader* header;
  (void)cinfo;
  if (sizeofobject > (size_t)-1 - 2 * HUGE_PAGE) return NULL;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (sizeofobject >= LARGE_BLOCK) {
    const size_t length = (sizeofobject + sizeof(LargeHeader) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    // A mapping one huge page longer, trimmed to a huge-page boundary on both ends.
    char* base = (char*)mmap(NULL, length + HUGE_PAGE, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == (char*)MAP_FAILED) return NULL;
    char* aligned = (char*)(((size_t)base + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1));
    if (aligned > base) munmap(base, (size_t)(aligned - base));
    if (aligned + length < base + length + HUGE_PAGE) {
      munmap(aligned + length, (size_t)(base + length + HUGE_PAGE - (aligned + length)));
    }
    madvise(aligned, length, MADV_HUGEPAGE);
    header = (LargeHeader*)aligned;
    header->mapped = length;
    return header + 1;
  }
#endif
  header = (LargeHeader*)malloc(sizeof(LargeHeader) + sizeofobject);
  if (header == NULL) return NULL;
  header->mapped = 0;
  return header + 1;
}

GLOBAL(void)
jpeg_free_large(j_common_ptr cinfo, void* object, size_t sizeofobject) {
  LargeHeader* header = (LargeHeader*)object - 1;
  (void)cinfo;
  (void)sizeofobject;
#if defined(__linux__)
  if (header->mapped != 0) {
    munmap(header, header->mapped);
    return;
  }
#endif
  free(header);
}

GLOBAL(size_t)
jpeg_mem_available(j_common_ptr cinfo, size_t min_bytes_needed, size_t max_bytes_needed,
                   size_t already_allocated) {
  (void)cinfo;
  (void)min_bytes_needed;
  (void)already_allocated;
  return max_bytes_needed;
}

// No backing store: every array lives in memory, as with the library's own manager.
GLOBAL(void)
jpeg_open_backing_store(j_common_ptr cinfo, backing_store_ptr info, long total_bytes_needed) {
  (void)info;
  (void)total_bytes_needed;
  ERREXIT(cinfo, JERR_NO_BACKING_STORE);
}

GLOBAL(long)
jpeg_mem_init(j_common_ptr cinfo) {
  (void)cinfo;
  return 0;
}

GLOBAL(void)
jpeg_mem_term(j_common_ptr cinfo) {
  (void)cinfo;
}
