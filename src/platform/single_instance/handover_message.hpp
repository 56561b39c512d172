#pragma once
// The bytes a second launch sends: "NUVEX1", then the working folder and each argument, each
// as a 4-byte little-endian length and its bytes.

#include <optional>
#include <string>

#include "platform/single_instance/single_instance.hpp"

namespace nuvex::platform {

inline constexpr size_t kMaxHandoverBytes = 64 * 1024;

std::string encode_handover(const Handover& handover);
// None for anything malformed, truncated or over the limit.
std::optional<Handover> decode_handover(const std::string& bytes);

}  // namespace nuvex::platform
