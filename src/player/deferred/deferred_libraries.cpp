// Loads the audio libraries (FFmpeg, SDL, PulseAudio) on the first call into any of them, on
// whichever thread makes it: the player thread at start, while the window opens. Linked at start
// instead, their hundred-odd libraries would be relocated before main.

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>

namespace {

constexpr const char* kSonames[] = {
#define NUVEX_DEFERRED_LIBRARY(name) NUVEX_SONAME_##name,
#define NUVEX_DEFERRED_SYMBOL(library, name)
#include "player/deferred/deferred_symbols.inc"
#undef NUVEX_DEFERRED_LIBRARY
#undef NUVEX_DEFERRED_SYMBOL
};

enum Library : std::size_t {
#define NUVEX_DEFERRED_LIBRARY(name) library_##name,
#define NUVEX_DEFERRED_SYMBOL(library, name)
#include "player/deferred/deferred_symbols.inc"
#undef NUVEX_DEFERRED_LIBRARY
#undef NUVEX_DEFERRED_SYMBOL
  library_count
};

struct Symbol {
  Library library;
  const char* name;
};

constexpr Symbol kSymbols[] = {
#define NUVEX_DEFERRED_LIBRARY(name)
#define NUVEX_DEFERRED_SYMBOL(library, name) {library_##library, #name},
#include "player/deferred/deferred_symbols.inc"
#undef NUVEX_DEFERRED_LIBRARY
#undef NUVEX_DEFERRED_SYMBOL
};

constexpr std::size_t kSymbolCount = sizeof(kSymbols) / sizeof(kSymbols[0]);

// The program cannot go on without its audio code, as if the dynamic linker had not found it.
[[noreturn]] void fail(const char* what, const char* why) noexcept {
  std::fprintf(stderr, "cannot load %s: %s\n", what, why != nullptr ? why : "unknown error");
  std::fflush(stderr);
  _exit(127);
}

}  // namespace

extern "C" {

// Read by the trampolines without a lock: a slot goes from empty to its final value once.
__attribute__((visibility("hidden"))) void* nuvex_deferred_slots[kSymbolCount];

__attribute__((visibility("hidden"))) void nuvex_load_deferred_libraries() noexcept;

void nuvex_load_deferred_libraries() noexcept {
  // A function-local static: the first caller loads, the others wait until it has.
  static const bool loaded = [] {
    // Never closed: like linked libraries, they stay for the life of the process.
    void* handles[library_count];
    for (std::size_t i = 0; i < library_count; ++i) {
      handles[i] = dlopen(kSonames[i], RTLD_NOW | RTLD_LOCAL);
      if (handles[i] == nullptr) fail(kSonames[i], dlerror());
    }
    for (std::size_t i = 0; i < kSymbolCount; ++i) {
      void* address = dlsym(handles[kSymbols[i].library], kSymbols[i].name);
      if (address == nullptr) fail(kSymbols[i].name, dlerror());
      std::atomic_ref(nuvex_deferred_slots[i]).store(address, std::memory_order_release);
    }
    return true;
  }();
  static_cast<void>(loaded);
}

}  // extern "C"
