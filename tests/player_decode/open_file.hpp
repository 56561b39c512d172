#pragma once
// A decoder over a whole file read into memory, for the tests' fixtures.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "audio_fixtures.hpp"
#include "player/decode/decoder.hpp"

namespace nuvex::test {

// Null, with a test failure, when the decoder refuses the file.
inline std::unique_ptr<decode::Decoder> open_file(const std::filesystem::path& file) {
  auto opened = decode::Decoder::open(std::make_unique<decode::MemoryByteSource>(read_file(file)));
  EXPECT_TRUE(opened.ok()) << file << ": " << opened.error();
  return opened ? std::move(opened).value() : nullptr;
}

}  // namespace nuvex::test
