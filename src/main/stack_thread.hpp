#pragma once
// Runs a function on a thread of its own with a chosen stack size, and waits for it.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace nuvex::shell {

enum class StackThreadFailure { create, join };

struct StackThreadError {
  StackThreadFailure failure;
  std::string message;  // the operating system's words
};

// Empty on success; `body` must not throw.
std::optional<StackThreadError> run_on_stack_thread(std::size_t stack_bytes, std::function<void()> body);

}  // namespace nuvex::shell
