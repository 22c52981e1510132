#include "portal/common/process.h"

#include <malloc.h>

namespace quorvia::portal {

void configure_process() {
  // Analyses and the document store copy, convert and free texts of minutes and PDFs
  // (hundreds of KB each) many times a second, and SQLite's full-text index builds
  // buffers of that size for every stored document. With the C library's defaults each
  // such block is mapped and unmapped or handed back at the heap's top, and the page
  // faults that follow cost more than the work itself (the hyphen normaliser ran at
  // half its speed, storing minutes took three times the faults). Blocks up to 32 MiB
  // therefore come from the heap, and up to 64 MiB of freed heap is kept for reuse.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace quorvia::portal
