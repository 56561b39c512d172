/*
 * Runs a callable on a new pthread with the requested stack size and blocks until it ends. The
 * first step that fails ends the call, with the pthread error code turned into text.
 */
#include "main/stack_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace nuvex::shell {
namespace {

void* run_body(void* data) {
  (*static_cast<std::function<void()>*>(data))();
  return nullptr;
}

// Owns a pthread attribute set.
struct ThreadAttributes {
  pthread_attr_t attributes{};
  // Initialised after `attributes`, by declaration order; the destructor reads it so that a set
  // whose init failed is not destroyed.
  int status = pthread_attr_init(&attributes);
  ~ThreadAttributes() {
    if (status == 0) pthread_attr_destroy(&attributes);
  }
};

}  // namespace

std::optional<StackThreadError> run_on_stack_thread(std::size_t stack_bytes, std::function<void()> body) {
  ThreadAttributes attributes;
  if (attributes.status != 0) {
    return StackThreadError{StackThreadFailure::create, std::strerror(attributes.status)};
  }
  // A size below PTHREAD_STACK_MIN is refused here, before `body` has run.
  if (int status = pthread_attr_setstacksize(&attributes.attributes, stack_bytes); status != 0) {
    return StackThreadError{StackThreadFailure::create, std::strerror(status)};
  }
  pthread_t thread{};
  // Passing the address of the parameter works because the join below keeps this frame alive while
  // the thread uses it.
  if (int status = pthread_create(&thread, &attributes.attributes, run_body, &body); status != 0) {
    return StackThreadError{StackThreadFailure::create, std::strerror(status)};
  }
  if (int status = pthread_join(thread, nullptr); status != 0) {
    return StackThreadError{StackThreadFailure::join, std::strerror(status)};
  }
  return std::nullopt;
}

}  // namespace nuvex::shell
