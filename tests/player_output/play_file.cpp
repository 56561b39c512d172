// Plays one audio file on an output device through the decoder and a sink, then exits: the
// program the playback benchmark measures.
//   player_output_play_file FILE [DEVICE]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "player/decode/decoder.hpp"
#include "player/output/output_stream.hpp"
#include "player/output/sink.hpp"
#include "player/output/system_backend.hpp"

// Reads the whole file into memory before any sound starts, so disk reads do not overlap with
// playback. The decoder becomes the sink's only source, and the main thread just polls until the
// sink is empty. A missing argument exits with 2, a failed decode, connect or open with 1.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [DEVICE]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  std::transform(chars.begin(), chars.end(), bytes.begin(), [](char c) { return static_cast<std::byte>(c); });
  auto decoder =
      nuvex::decode::Decoder::open(std::make_unique<nuvex::decode::MemoryByteSource>(std::move(bytes)));
  if (!decoder.ok()) {
    std::fprintf(stderr, "decode: %s\n", decoder.error().c_str());
    return 1;
  }
  auto backend = nuvex::output::make_system_backend();
  if (auto unreachable = backend->connect()) {
    std::fprintf(stderr, "output: %s\n", unreachable->c_str());
    return 1;
  }
  // Without a DEVICE argument the name is empty, which selects the default device.
  auto stream = nuvex::output::open_output_stream(*backend, argc > 2 ? argv[2] : "");
  if (!stream.ok()) {
    std::fprintf(stderr, "output: %s\n", stream.error().c_str());
    return 1;
  }
  {
    // The sink uses the stream by reference, so this inner scope ends it before the stream and the
    // backend are destroyed.
    nuvex::output::Sink sink(*stream.value());
    sink.append(std::move(decoder.value()));
    while (sink.len() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (auto error = sink.take_error()) std::fprintf(stderr, "playback: %s\n", error->c_str());
  }
  return 0;
}
