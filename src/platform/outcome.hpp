#pragma once
// The platform layers' results: a value or an error text.

#include "common/result.hpp"

namespace nuvex::platform {

template <class T>
using Outcome = Result<T>;
using nuvex::Done;
using nuvex::done;

}  // namespace nuvex::platform
