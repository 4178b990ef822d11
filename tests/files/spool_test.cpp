/*
 * Tests the byte holders behind file uploads. MemorySpool accepts writes only at its current end
 * and answers slices clipped to what it holds. BytesReader answers views into its own bytes.
 * UploadBodyStream pulls fixed-size pieces out of a Spool until it reaches the spool's size, can
 * be cancelled, and keeps failing once a slice has failed. Each coroutine result is taken
 * synchronously through runTask, and failureText turns a thrown exception into its message so
 * failures compare as strings.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "files/bytes_reader.h"
#include "files/fake_byte_stream.h"
#include "files/memory_spool.h"
#include "files/transfer_limits.h"
#include "files/upload_body_stream.h"

namespace vorna {
namespace {

using testing::countingBytes;
using ::testing::ElementsAre;

// Runs the action and returns the message of any std::exception it throws; "(no failure)" makes a
// missing throw show as a mismatch instead of passing.
std::string failureText(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no failure)";
}

// Pieces of 4, 0 and 6 bytes: slices must stitch across piece borders and
// skip the empty one.
class FilledSpool : public ::testing::Test {
 protected:
  void SetUp() override {
    runTask([this]() -> Task<void> {
      co_await spool.write(0, countingBytes(4));
      co_await spool.write(4, Bytes{});
      // Offset 4 equals the size after the first two writes, which is the only offset the spool
      // accepts, as the out-of-order test below shows.
      co_await spool.write(4, countingBytes(6, 4));
    }());
  }
  MemorySpool spool;
};

TEST_F(FilledSpool, SlicesAcrossPiecesAndStopsAtTheEnd) {
  struct Case {
    std::uint64_t offset;
    std::size_t length;
    Bytes expected;
  };
  // The expected bytes follow from the 10 held. {8, 100} is clipped to the 2 bytes 8 and 9,
  // offsets 10 and 11 are at or past the end and give nothing, and a zero length gives nothing
  // even inside the content.
  const Case cases[] = {
      {0, 10, countingBytes(10)},
      {2, 5, countingBytes(5, 2)},
      {4, 3, countingBytes(3, 4)},
      {8, 100, countingBytes(2, 8)},
      {10, 1, {}},
      {11, 1, {}},
      {3, 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runTask(spool.slice(c.offset, c.length)), c.expected)
        << "offset " << c.offset << " length " << c.length;
  }
}

TEST_F(FilledSpool, OutOfOrderWriteFailsAndChangesNothing) {
  // Both an offset past the end (12) and a rewind (0) are refused, and the message names the only
  // accepted offset, the current size 10.
  EXPECT_EQ(failureText([&] { runTask(spool.write(12, Bytes(5))); }),
            "spool: non-sequential write at 12 (expected 10)");
  EXPECT_EQ(failureText([&] { runTask(spool.write(0, Bytes(5))); }),
            "spool: non-sequential write at 0 (expected 10)");
  // A refused write must neither grow nor alter what is held.
  EXPECT_EQ(spool.size(), 10u);
  EXPECT_EQ(runTask(spool.slice(0, 20)), countingBytes(10));
}

TEST_F(FilledSpool, CloseDropsTheContentAndStartsOver) {
  // After close the spool is empty, and a write at offset 0 is accepted again.
  spool.close();
  EXPECT_EQ(spool.size(), 0u);
  EXPECT_TRUE(runTask(spool.slice(0, 10)).empty());
  runTask(spool.write(0, Bytes{7}));
  EXPECT_THAT(runTask(spool.slice(0, 10)), ElementsAre(7));
}

TEST(BytesReader, AnswersViewsOfItsOwnBytesShortAtTheEnd) {
  BytesReader reader(countingBytes(10));
  EXPECT_EQ(runTask(reader.size()), 10u);
  const ByteView whole = reader.view(0, 10);
  // Reading 5 from offset 7 of 10 bytes gives only the 3 that are left, bytes 7 to 9.
  const ByteView tail = runTask(reader.read(7, 5));
  EXPECT_EQ(tail.data(), whole.data() + 7);  // a view, not a copy
  EXPECT_EQ(Bytes(tail.begin(), tail.end()), countingBytes(3, 7));
  EXPECT_TRUE(runTask(reader.read(10, 5)).empty());
  // An offset of 2^31, far past the end, answers empty rather than failing.
  EXPECT_TRUE(runTask(reader.read(1u << 31, 5)).empty());
}

// Everything the consumer of an upload body receives, piece by piece.
std::vector<Bytes> drain(ByteStream& stream) {
  // Pulls pieces until next() answers an empty optional, which marks the end of the body.
  return runTask([&]() -> Task<std::vector<Bytes>> {
    std::vector<Bytes> pieces;
    while (auto piece = co_await stream.next()) pieces.push_back(std::move(*piece));
    co_return pieces;
  }());
}

TEST(UploadBodyStream, DeliversFixedPiecesInOrderThenEnds) {
  MemorySpool spool;
  // With the default piece size, 600000 bytes split into 262144 + 262144 + 75712, where 75712 =
  // 600000 - 2 * 262144.
  const Bytes content = countingBytes(600000);
  // Written in pieces that do not line up with the upload pieces.
  for (const Bytes& piece : testing::cutInto(content, 100000)) {
    // Each write lands at the current size, which keeps the appends sequential as MemorySpool
    // demands.
    runTask(spool.write(spool.size(), piece));
  }
  UploadBodyStream body(spool);
  const auto pieces = drain(body);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].size(), 262144u);
  EXPECT_EQ(pieces[1].size(), 262144u);
  EXPECT_EQ(pieces[2].size(), 75712u);
  Bytes joined;
  for (const Bytes& piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
  EXPECT_EQ(joined, content);
  // delivered() counts the bytes handed out, so it ends equal to the 600000 written.
  EXPECT_EQ(body.delivered(), 600000u);
  EXPECT_EQ(runTask(body.next()), std::nullopt);  // stays ended
}

TEST(UploadBodyStream, EmptySpoolEndsAtOnceAndCancelEndsEarly) {
  MemorySpool spool;
  UploadBodyStream empty(spool);
  EXPECT_TRUE(drain(empty).empty());

  runTask(spool.write(0, countingBytes(10)));
  // Here a piece size of 4 is passed, so the first pull answers bytes 0 to 3. After cancel, the
  // next pull ends the stream although 6 bytes remain.
  UploadBodyStream body(spool, 4);
  EXPECT_EQ(runTask(body.next()), countingBytes(4));
  body.cancel();
  EXPECT_EQ(runTask(body.next()), std::nullopt);
}

// A spool whose slices fail, to show the failure reaches the uploader.
class BrokenSpool final : public Spool {
 public:
  Task<void> write(std::uint64_t, Bytes) override { co_return; }
  // A nonzero size makes the stream ask for a slice instead of ending at once.
  std::uint64_t size() const override { return 100; }
  Task<Bytes> slice(std::uint64_t, std::size_t) override {
    // Counts slice calls so the test can show that a failed slice is not retried.
    ++slices;
    throw std::runtime_error("disk gone");
    co_return Bytes{};
  }
  void close() noexcept override {}
  int slices = 0;
};

TEST(UploadBodyStream, FailedSliceFailsThisAndEveryLaterPull) {
  BrokenSpool spool;
  UploadBodyStream body(spool);
  // The second pull rethrows the first failure without slicing again; the count staying at 1
  // proves it.
  EXPECT_EQ(failureText([&] { runTask(body.next()); }), "disk gone");
  EXPECT_EQ(failureText([&] { runTask(body.next()); }), "disk gone");
  EXPECT_EQ(spool.slices, 1);
}

TEST(TransferLimits, ErrorsNameTheSizeAndTheCap) {
  // 20000000 exceeds the 16777216-byte in-memory limit named in the text, and 2147483649 is one
  // byte over the relay cap of 2147483648.
  EXPECT_STREQ(SpoolRequiredError(20000000).what(),
               "file is 20000000 bytes; pass a file-backed Spool \u2014 the in-memory spool is "
               "limited to 16777216 bytes");
  EXPECT_STREQ(FileTooLargeError(2147483649).what(),
               "file is 2147483649 bytes; the relay cap is 2147483648 (2 GiB)");
  EXPECT_EQ(SpoolRequiredError(20000000).fileSize(), 20000000u);
}

}  // namespace
}  // namespace vorna
