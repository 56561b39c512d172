#pragma once
// Values committed in config/ and embedded at build time.

#include <string_view>

namespace nuvex::state::builtin {

extern const std::string_view LOCAL_CA_PEM;
extern const std::string_view UPDATE_PUBKEY;

}  // namespace nuvex::state::builtin
