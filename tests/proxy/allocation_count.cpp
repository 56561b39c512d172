#include "allocation_count.hpp"

// AddressSanitizer brings its own malloc, which this one must not replace: nothing is counted.
#if defined(__SANITIZE_ADDRESS__)

namespace nuvex::tests::proxy {
std::uint64_t allocations_so_far() {
  return 0;
}
}  // namespace nuvex::tests::proxy

#else

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

// glibc's own allocator, under the names it exports for programs that wrap it.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace nuvex::tests::proxy {
namespace {

// One counter per thread, written by its thread alone, so that counting adds no shared cache
// line to the allocations being measured. Threads beyond the table share its last counter.
constexpr std::size_t MAX_THREADS = 256;
std::array<std::atomic<std::uint64_t>, MAX_THREADS> counters{};
std::atomic<std::size_t> threads_seen{0};
thread_local std::atomic<std::uint64_t>* own = nullptr;

void count() {
  if (!own) {
    const std::size_t slot = threads_seen.fetch_add(1, std::memory_order_relaxed);
    own = &counters[slot < MAX_THREADS ? slot : MAX_THREADS - 1];
  }
  if (own == &counters[MAX_THREADS - 1]) {
    own->fetch_add(1, std::memory_order_relaxed);
  } else {
    own->store(own->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
}

}  // namespace

std::uint64_t allocations_so_far() {
  std::uint64_t total = 0;
  for (const auto& counter : counters) total += counter.load(std::memory_order_relaxed);
  return total;
}

}  // namespace nuvex::tests::proxy

extern "C" {

void* malloc(std::size_t size) {
  nuvex::tests::proxy::count();
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  nuvex::tests::proxy::count();
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
  nuvex::tests::proxy::count();
  return __libc_realloc(pointer, size);
}

// Asio allocates its handlers and coroutine frames aligned, past malloc.
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  nuvex::tests::proxy::count();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  nuvex::tests::proxy::count();
  void* pointer = __libc_memalign(alignment, size);
  if (!pointer) return ENOMEM;
  *out = pointer;
  return 0;
}

}  // extern "C"

#endif  // __SANITIZE_ADDRESS__
