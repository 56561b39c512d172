#pragma once
// Heap allocations made so far by every thread of the process, counted at malloc, which
// operator new and OpenSSL both reach, and at the aligned ones Asio makes for its handlers and
// coroutine frames. Linked into a benchmark driver only: it replaces malloc.

#include <cstdint>

namespace nuvex::tests::proxy {

std::uint64_t allocations_so_far();

}  // namespace nuvex::tests::proxy
