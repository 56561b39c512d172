#pragma once
// Reading fields of a request document by key: a document that is not an object has no fields.

#include <nlohmann/json.hpp>

namespace nuvex::server::api {

inline const nlohmann::json* json_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace nuvex::server::api
