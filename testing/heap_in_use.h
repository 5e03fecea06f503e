// The bytes that the allocator has handed out and not taken back, for tests that check what an
// object holds without reading the resident size, which the allocator's own caching blurs.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QP_HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QP_HEAP_FROM_SANITIZER 1
#endif
#endif

#ifdef QP_HEAP_FROM_SANITIZER
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

namespace qp::testing {

inline std::size_t heapInUse() {
#ifdef QP_HEAP_FROM_SANITIZER
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;  // every arena's chunks in use, and the mapped ones
#endif
}

}  // namespace qp::testing
