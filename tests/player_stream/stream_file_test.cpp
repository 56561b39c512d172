/*
 * Checks how a stream file's reads wait, end, fail and get interrupted, using a real temporary
 * file and no network. The test writes through one descriptor while the reader uses a second,
 * read-only one. Both sides share one progress object, whose state decides whether a read returns
 * bytes or goes on waiting. Reads expected to block run on another thread, and a 200 ms timeout
 * shows they are waiting before the test releases them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "player/stream/stream_file.hpp"

namespace nuvex::player {
namespace {

using namespace std::chrono_literals;

// A stream file whose "download" the test writes by hand.
class StreamFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path =
        std::filesystem::temp_directory_path() / ("nuvex-stream-file-" + std::to_string(::getpid()) + ".tmp");
    write_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(write_fd, 0);
    file = std::make_unique<StreamFile>(::open(path.c_str(), O_RDONLY), progress);
  }
  void TearDown() override {
    ::close(write_fd);
    std::filesystem::remove(path);
  }
  // The bytes reach the file before the count rises, so a reader woken by the count finds them
  // there.
  void arrive(const std::string& bytes) {
    ASSERT_EQ(::write(write_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    progress->add_downloaded(bytes.size());
  }
  // The string is cut to the bytes delivered, so a short read shows as a shorter string; an error
  // is seen only through `result`.
  std::string read(std::size_t count, decode::ByteRead* result = nullptr) {
    std::string out(count, '\0');
    const auto got = file->read(std::as_writable_bytes(std::span(out.data(), out.size())));
    if (result) *result = got;
    out.resize(got.bytes);
    return out;
  }

  std::filesystem::path path;
  int write_fd = -1;
  std::shared_ptr<StreamProgress> progress = std::make_shared<StreamProgress>();
  std::unique_ptr<StreamFile> file;
};

TEST_F(StreamFileTest, ReadPastTheDownloadWaitsForTheNextBytesThenEnds) {
  arrive("hello ");
  EXPECT_FALSE(file->would_wait_at(5));
  // Six bytes fill offsets 0 to 5, so offset 6 is the first that has to wait.
  EXPECT_TRUE(file->would_wait_at(6));
  EXPECT_EQ(read(100), "hello ");
  auto later = std::async(std::launch::async, [&] { return read(100); });
  EXPECT_EQ(later.wait_for(200ms), std::future_status::timeout);
  arrive("world");
  ASSERT_EQ(later.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(later.get(), "world");
  EXPECT_FALSE(file->size().has_value());  // no length declared, not finished
  progress->finish(false);
  EXPECT_FALSE(file->would_wait_at(100));  // the end has come: nothing more to wait for
  decode::ByteRead end;
  EXPECT_EQ(read(100, &end), "");
  EXPECT_FALSE(end.error);
  EXPECT_EQ(file->size(), 11u);
  // Seek returns an error or nothing, so false means success.
  ASSERT_FALSE(file->seek(6));
  EXPECT_EQ(read(3), "wor");
}

TEST_F(StreamFileTest, AfterAFailureBytesOnDiskStayReadableAndThenReadsFail) {
  progress->set_total(1000);
  arrive("0123456789");
  progress->finish(true);
  EXPECT_EQ(file->size(), 1000u);  // the declared length still stands
  EXPECT_EQ(read(4), "0123");
  ASSERT_FALSE(file->seek(8));
  // From offset 8 only two of the ten bytes remain; the next read starts at offset 10, where the
  // failure must show.
  EXPECT_EQ(read(100), "89");
  decode::ByteRead failed;
  EXPECT_EQ(read(100, &failed), "");
  EXPECT_EQ(failed.error, "download failed");
}

TEST_F(StreamFileTest, InterruptEndsAWaitingReadAndEveryLaterOne) {
  arrive("abc");
  EXPECT_EQ(read(3), "abc");
  auto waiting = std::async(std::launch::async, [&] {
    decode::ByteRead result;
    read(10, &result);
    return result;
  });
  // All three bytes are consumed, so this read waits at offset 3.
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  file->interrupt();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiting.get().error.has_value());
  EXPECT_TRUE(progress->cancelled());  // which stops the download too
  EXPECT_TRUE(file->seek(0).has_value());
  decode::ByteRead again;
  EXPECT_EQ(read(3, &again), "");
  EXPECT_TRUE(again.error.has_value());
}

}  // namespace
}  // namespace nuvex::player
