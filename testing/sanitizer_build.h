// What a test must know of the sanitizer build it runs in.
#pragma once

namespace qp::testing {

// The address-sanitizer build also checks the dynamic types of objects (UBSan's vptr check) and
// reads memory through a pipe it opens to do so: in a process with no descriptor left every such
// check fails, whatever the code under test does. Tests that use up a process's descriptors skip
// themselves there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kUnderAddressSanitizer = __has_feature(address_sanitizer);
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
inline constexpr bool kTypeChecksNeedDescriptors = kUnderAddressSanitizer;

// The thread-sanitizer build gives SQLite (a system library, not built with it) an allocator that
// maps memory for its page buffers one system call at a time: a test that stores hundreds of
// thousands of rows there takes minutes, and scales itself down.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kSlowDatabaseAllocator = true;
#elif defined(__has_feature)
inline constexpr bool kSlowDatabaseAllocator = __has_feature(thread_sanitizer);
#else
inline constexpr bool kSlowDatabaseAllocator = false;
#endif

}  // namespace qp::testing
