/*
 * Tests StreamReader, which turns a pulled chunk stream into reads by offset. Each read must start
 * exactly where the consumed bytes end. It gathers chunks until it has the requested length or the
 * stream ends, and it keeps the unconsumed rest of the last chunk for the next read.
 * FakeByteStream feeds the chunks and records into FakeStreamLog how often next was called, how
 * many pulls were outstanding at once and whether it was cancelled. copyOf turns a returned view
 * into owned bytes for comparison.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "files/fake_byte_stream.h"
#include "files/stream_reader.h"

namespace vorna {
namespace {

using testing::countingBytes;
using testing::FakeByteStream;
using testing::FakeStreamLog;

Bytes copyOf(ByteView view) {
  return Bytes(view.begin(), view.end());
}

// Returns the failure text of one read, or "(no failure)" when the read succeeds, so refusals
// compare as strings.
std::string readFailure(StreamReader& reader, std::uint64_t offset, std::size_t length) {
  try {
    runTask(reader.read(offset, length));
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no failure)";
}

// log is declared before reader, so it exists when the stream built in reader's initializer is
// handed it to record into.
struct ReaderOver {
  explicit ReaderOver(std::deque<Bytes> chunks)
      : reader(std::make_unique<FakeByteStream>(std::move(chunks), log)) {}
  FakeStreamLog log;
  StreamReader reader;
};

TEST(StreamReader, GathersChunksForARead_ShortAtTheEnd_RefusesGoingBack) {
  // Nine bytes arrive in three chunks of 3. The read of 8 needs all three chunks and buffers the
  // ninth byte, so the next read of 8 at offset 8 gets just that 1 byte. Offset 4 is then refused
  // because 9 bytes are already consumed.
  ReaderOver over(testing::cutInto(countingBytes(9), 3));
  EXPECT_EQ(copyOf(runTask(over.reader.read(0, 8))), countingBytes(8));
  EXPECT_EQ(copyOf(runTask(over.reader.read(8, 8))), countingBytes(1, 8));
  EXPECT_EQ(readFailure(over.reader, 4, 8), "StreamReader: non-sequential read at 4 (consumed 9)");
  // At the end of the stream, a read at the consumed offset answers empty rather than failing.
  EXPECT_TRUE(runTask(over.reader.read(9, 8)).empty());
  EXPECT_EQ(over.reader.consumed(), 9u);
}

TEST(StreamReader, EmptyStreamAnswersNothing) {
  ReaderOver over({});
  EXPECT_TRUE(runTask(over.reader.read(0, 8)).empty());
  EXPECT_TRUE(runTask(over.reader.read(0, 8)).empty());
  EXPECT_EQ(over.log.nextCalls, 1);  // the end is remembered
}

TEST(StreamReader, ReadAheadIsRefusedWithoutTouchingTheStream) {
  ReaderOver over(testing::cutInto(countingBytes(9), 3));
  // Offset 2 is ahead of the 0 bytes consumed. The refusal comes before any pull, and a read at
  // offset 0 still works afterwards.
  EXPECT_EQ(readFailure(over.reader, 2, 1), "StreamReader: non-sequential read at 2 (consumed 0)");
  EXPECT_EQ(over.log.nextCalls, 0);
  EXPECT_EQ(copyOf(runTask(over.reader.read(0, 2))), countingBytes(2));
}

TEST(StreamReader, SkipsEmptyChunksAndAnswersAWholeChunkWithoutWaiting) {
  // Empty chunks are pulled and skipped: reading 3 takes two pulls (the empty chunk, then the 5
  // bytes), leaving 2 bytes buffered for the next read.
  ReaderOver over({Bytes{}, countingBytes(5), Bytes{}, countingBytes(2, 5)});
  EXPECT_EQ(copyOf(runTask(over.reader.read(0, 3))), countingBytes(3));
  EXPECT_EQ(over.log.nextCalls, 2);
  EXPECT_EQ(copyOf(runTask(over.reader.read(3, 2))), countingBytes(2, 3));
  EXPECT_EQ(over.log.nextCalls, 2);  // the rest of the chunk was buffered
  // Only 2 bytes follow the buffered ones, so this read of 10 comes back short.
  EXPECT_EQ(copyOf(runTask(over.reader.read(5, 10))), countingBytes(2, 5));
}

// The reader keeps what the current read needs plus the rest of the last
// chunk, never the whole download.
TEST(StreamReader, BuffersOnlyTheCurrentReadAndTheLastChunksRest) {
  const Bytes content = countingBytes(10000);
  // Chunks of 7 never line up with reads of 100, so a read can leave up to 6 bytes of its last
  // chunk buffered; hence the bound of 100 + 6.
  ReaderOver over(testing::cutInto(content, 7));
  Bytes received;
  std::size_t mostBuffered = 0;
  for (std::uint64_t at = 0; at < content.size(); at += 100) {
    const ByteView piece = runTask(over.reader.read(at, 100));
    mostBuffered = std::max(mostBuffered, over.reader.bufferedBytes());
    received.insert(received.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(received, content);
  EXPECT_LE(mostBuffered, 100u + 6u);
}

TEST(StreamReader, StreamFailurePassesThroughUnchanged) {
  FakeStreamLog log;
  auto stream = std::make_unique<FakeByteStream>(std::deque<Bytes>{countingBytes(3)}, log);
  // The stream answers its 3 bytes and then throws instead of ending. The read of 8 needs more
  // than 3 bytes, so it meets the failure and passes its message on unchanged.
  stream->failAtEnd("connection reset");
  StreamReader reader(std::move(stream));
  EXPECT_EQ(readFailure(reader, 0, 8), "connection reset");
}

TEST(StreamReader, CloseCancelsTheStreamAndEndsReading) {
  for (const bool readFirst : {false, true}) {
    ReaderOver over(testing::cutInto(countingBytes(9), 3));
    if (readFirst) runTask(over.reader.read(0, 2));
    // Closing cancels the stream and drops the buffer whether or not a read had already buffered
    // bytes. Any later read then fails with "StreamReader: closed", even at the correct offset.
    over.reader.close();
    over.reader.close();  // twice is harmless
    EXPECT_TRUE(over.log.cancelled) << readFirst;
    EXPECT_EQ(over.reader.bufferedBytes(), 0u);
    EXPECT_EQ(readFailure(over.reader, over.reader.consumed(), 1), "StreamReader: closed");
  }
}

// Two reads that wait at the same time share one read of the stream: the
// first gets the bytes, the second learns that they are gone. A failure of
// the shared read reaches both.
TEST(StreamReader, ConcurrentReadsShareOneStreamRead) {
  for (const bool failing : {false, true}) {
    FakeStreamLog log;
    auto stream = std::make_unique<FakeByteStream>(
        failing ? std::deque<Bytes>{} : std::deque<Bytes>{countingBytes(9)}, log);
    if (failing) stream->failAtEnd("connection reset");
    StreamReader reader(std::move(stream));
    asio::io_context loop;
    std::vector<std::string> outcomes;
    for (int i = 0; i < 2; ++i) {
      // Both reads ask for offset 0 before either runs. The completion handler records either the
      // byte count or the failure text.
      asio::co_spawn(loop, reader.read(0, 4), [&](std::exception_ptr failure, ByteView bytes) {
        if (!failure) {
          outcomes.push_back(std::to_string(bytes.size()) + " bytes");
          return;
        }
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& error) {
          outcomes.push_back(error.what());
        }
      });
    }
    loop.run();
    // One pull for two reads, with at most one pull outstanding, shows that the second read waited
    // on the first one's pull instead of starting its own.
    EXPECT_EQ(log.nextCalls, 1);
    EXPECT_EQ(log.mostOutstanding, 1);
    if (failing) {
      EXPECT_EQ(outcomes, (std::vector<std::string>{"connection reset", "connection reset"}));
    } else {
      // The first read consumes 4 bytes, so the second, still at offset 0, is refused as
      // non-sequential.
      EXPECT_EQ(outcomes, (std::vector<std::string>{
                              "4 bytes", "StreamReader: non-sequential read at 0 (consumed 4)"}));
    }
  }
}

}  // namespace
}  // namespace vorna
