// The audio libraries load on the first call into them. CTest runs each case in a process of its
// own, so the first call below is the one that goes through the loader.

extern "C" {
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

namespace {

TEST(DeferredLibraries, TheCallThatLoadsTheLibrariesKeepsEveryArgument) {
  // Nine arguments: the last three are passed on the stack.
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  SwrContext* context = nullptr;
  ASSERT_EQ(swr_alloc_set_opts2(&context, &stereo, AV_SAMPLE_FMT_FLT, 48000, &mono, AV_SAMPLE_FMT_S16, 44100,
                                0, nullptr),
            0);
  ASSERT_EQ(swr_init(context), 0);
  // A second at 44.1 kHz comes out as a second at 48 kHz: both rates arrived.
  EXPECT_NEAR(swr_get_out_samples(context, 44100), 48000, 64);
  swr_free(&context);
  EXPECT_EQ(context, nullptr);
}

TEST(DeferredLibraries, FirstCallsFromManyThreadsAtOnceAllReachTheLibrary) {
  constexpr int kThreads = 8;
  std::array<std::int64_t, kThreads> results{};
  std::latch start(kThreads);
  std::vector<std::jthread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[static_cast<std::size_t>(i)] =
          av_rescale_q(1000 + i, AVRational{1, 1000}, AVRational{1, 48000});
    });
  }
  threads.clear();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)], (1000 + i) * 48);
}

}  // namespace
