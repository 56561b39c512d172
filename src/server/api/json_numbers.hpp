#pragma once
// JSON numbers written in the shortest text that reads back as the same value. nlohmann's own
// printer is not always shortest, and the float arrays must round-trip as 32-bit floats, so these
// go through std::to_chars. A value without a fraction or exponent gets ".0" (0.0, 180.0); a value
// that is not finite is written null.

#include <span>
#include <string>

namespace nuvex::server::api {

void append_json_number(std::string& out, double value);
void append_json_number(std::string& out, float value);

// A JSON array of numbers, each as above.
std::string json_number_list(std::span<const float> values);

}  // namespace nuvex::server::api
