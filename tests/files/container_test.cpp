/*
 * Exercises writeContainer and readContainer end to end, mostly with BytesReader sources and
 * MemorySpool sinks, and pins down the layout the tests rely on: the magic VRF1, a version byte, a
 * big-endian 32-bit header length at offset 5, the JSON header, then one record per chunk with an
 * 8-byte big-endian plaintext length, a 12-byte IV, the ciphertext and a 16-byte tag, 36 bytes of
 * framing in all. Helpers drive each coroutine Task to completion with runTask and copy the spool
 * out afterwards. Cases cover round trips, an independently built fixture, refused options,
 * misbehaving sources and sinks, progress, tampering with exact error texts, and streamed reads.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "crypto/encoding.h"
#include "crypto/random_testing.h"
#include "crypto/sha256.h"
#include "files/bytes_reader.h"
#include "files/container.h"
#include "files/fake_byte_stream.h"
#include "files/memory_spool.h"
#include "files/stream_reader.h"

namespace vorna {
namespace {

using testing::countingBytes;

// One fixed 32-byte key serves writing and reading unless a test passes another.
const Bytes kFileKey(32, 0x5a);
// The SHA-256 of zero bytes, which an empty container must decrypt to.
const std::string kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string hexSha256(ByteView bytes) {
  return hexEncode(sha256(bytes));
}

// The default chunk size shows up in the empty-file header below as 1048576.
ContainerWriteOptions optionsWith(std::uint64_t chunkSize = DEFAULT_CHUNK_SIZE,
                                  std::string name = "a.bin") {
  ContainerWriteOptions options;
  options.name = std::move(name);
  options.fileKey = kFileKey;
  options.chunkSize = chunkSize;
  return options;
}

struct Written {
  Bytes container;
  ContainerWriteResult result;
};

// Returns the whole spool as the container bytes beside the writer's result; the options are
// consumed.
Written writeInMemory(const Bytes& content, ContainerWriteOptions options) {
  BytesReader source(content);
  MemorySpool spool;
  ContainerWriteResult result = runTask(writeContainer(source, std::move(options), spool));
  return {spool.copyRange(0, spool.size()), std::move(result)};
}

struct Opened {
  ContainerReadResult result;
  Bytes plaintext;
};

// The plaintext is copied out of the spool only when readContainer returned without throwing.
Opened readFrom(ByteSource& source, ByteView key = kFileKey) {
  MemorySpool spool;
  ContainerReadResult result = runTask(readContainer(source, key, spool));
  return {std::move(result), spool.copyRange(0, spool.size())};
}

Opened readInMemory(const Bytes& container, ByteView key = kFileKey) {
  BytesReader source(container);
  return readFrom(source, key);
}

// Turns an exception into its text and success into an empty string, so an empty expectation means
// the action must succeed.
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

std::uint32_t headerLengthOf(const Bytes& container) {
  // The header length follows the four magic bytes and the version byte.
  return readU32BE(container, 5);
}

// Where chunk record `index` starts, for records of full `chunkSize` before it.
std::size_t recordAt(const Bytes& container, std::size_t index, std::size_t chunkSize) {
  // Valid only while every earlier record is full: with chunks of 1024, record 1 starts 1060 bytes
  // after the header.
  return 9 + headerLengthOf(container) + index * (chunkSize + 36);
}

// The container with its header JSON replaced by `json` (raw bytes).
Bytes withHeader(const Bytes& container, std::string_view json) {
  // Keeps the first five bytes and all records unchanged, so only the length field and JSON differ
  // and the reader meets a header it did not write.
  const std::size_t recordsStart = 9 + headerLengthOf(container);
  Bytes out(container.begin(), container.begin() + 5);
  const Bytes length = u32BE(json.size());
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), json.begin(), json.end());
  out.insert(out.end(), container.begin() + static_cast<std::ptrdiff_t>(recordsStart),
             container.end());
  return out;
}

std::string headerJson(std::uint64_t size, std::uint64_t chunkSize) {
  return R"({"name":"a.bin","note":"","size":)" + std::to_string(size) + R"(,"chunkSize":)" +
         std::to_string(chunkSize) + R"(,"app":"VORNA"})";
}

TEST(Container, RoundTripsAcrossChunkBoundaries) {
  struct Case {
    std::size_t size;
    std::uint64_t chunks;
  };
  for (const Case c :
       {Case{0, 0}, Case{1, 1}, Case{1023, 1}, Case{1024, 1}, Case{1025, 2}, Case{2500, 3}}) {
    SCOPED_TRACE(c.size);
    const Bytes content = countingBytes(c.size);
    const Written written = writeInMemory(content, optionsWith(1024));
    EXPECT_EQ(written.result.chunkCount, c.chunks);
    EXPECT_EQ(written.result.header.size, c.size);
    // containerSize must predict the written length exactly.
    EXPECT_EQ(written.container.size(), containerSize(written.result.header));
    // The writer's sha256 covers the container bytes, while the reader's plaintextSha256 covers
    // the content.
    EXPECT_EQ(written.result.sha256, hexSha256(written.container));

    const Opened opened = readInMemory(written.container);
    EXPECT_EQ(opened.plaintext, content);
    EXPECT_EQ(opened.result.plaintextSha256, hexSha256(content));
    EXPECT_EQ(opened.result.chunkCount, c.chunks);
    EXPECT_EQ(opened.result.header, written.result.header);
  }
}

TEST(Container, EmptyFileIsPrefixAndHeaderOnly) {
  const Written written = writeInMemory({}, optionsWith());
  const std::string json = serializeContainerHeader(written.result.header);
  EXPECT_EQ(json, R"({"name":"a.bin","note":"","size":0,"chunkSize":1048576,"app":"VORNA"})");
  Bytes expected = toBytes("VRF1");
  // Version 1, then the big-endian header length, which fits its lowest byte because this header
  // is under 256 bytes.
  expected.insert(expected.end(), {1, 0, 0, 0, static_cast<std::uint8_t>(json.size())});
  expected.insert(expected.end(), json.begin(), json.end());
  // With no content the container ends after the header: no empty record is written.
  EXPECT_EQ(written.container, expected);
  EXPECT_EQ(readInMemory(written.container).result.plaintextSha256, kEmptySha256);
}

TEST(Container, LastRecordHoldsTheRemainder) {
  const Written one = writeInMemory(countingBytes(1024), optionsWith(1024));
  // 1024 bytes fill one record exactly, so the container ends where a second would start.
  EXPECT_EQ(one.container.size(), recordAt(one.container, 1, 1024));
  // Each record opens with its plaintext length as a big-endian 64-bit number.
  EXPECT_EQ(readU64BE(one.container, recordAt(one.container, 0, 1024)), 1024u);

  const Written two = writeInMemory(countingBytes(1025), optionsWith(1024));
  EXPECT_EQ(readU64BE(two.container, recordAt(two.container, 1, 1024)), 1u);
  // The remainder record holds one byte plus 36 of framing.
  EXPECT_EQ(two.container.size(), recordAt(two.container, 1, 1024) + 37);
}

TEST(Container, FiveMillionBytesWithTheDefaultChunkSize) {
  const Bytes content = countingBytes(5000000);
  const Written written = writeInMemory(content, optionsWith());
  const std::size_t headerLength = headerLengthOf(written.container);
  EXPECT_EQ(written.result.chunkCount, 5u);
  // 5000000 bytes in chunks of 1048576 need four full records and one of 805696 bytes, so framing
  // is 5 × 36 = 180 bytes.
  EXPECT_EQ(written.container.size(), 9 + headerLength + 180 + 5000000);
  EXPECT_EQ(containerSize(written.result.header), written.container.size());
  EXPECT_EQ(readInMemory(written.container).plaintext, content);
}

// Built by fixtures/make_known_container.py with Python's own AES-GCM, HKDF
// and JSON escaping; chunk i uses the IV of twelve bytes of value i.
TEST(Container, MatchesAnIndependentlyBuiltContainer) {
  std::ifstream file(VORNA_SOURCE_DIR "/tests/files/fixtures/known_container.json");
  ASSERT_TRUE(file) << "fixture missing";
  const auto known = nlohmann::json::parse(file);
  const Bytes fileKey = hexDecode(known["fileKey"].get<std::string>());
  ContainerWriteOptions options;
  options.name = known["name"];
  options.note = known["note"];
  options.fileKey = fileKey;
  options.chunkSize = known["chunkSize"];

  // Each call returns count bytes equal to a counter that then steps by one, so the first draw is
  // all zeros and the next all ones, as the fixture's IVs are.
  ScopedRandomOverride ivs([next = 0](std::size_t count) mutable {
    return Bytes(count, static_cast<std::uint8_t>(next++));
  });
  const Bytes content = countingBytes(known["contentLength"]);
  const Written written = writeInMemory(content, options);
  EXPECT_EQ(serializeContainerHeader(written.result.header), known["headerJson"]);
  // The whole container must match byte for byte, so any difference in header text, framing or
  // encryption shows here.
  EXPECT_EQ(hexEncode(written.container), known["container"]);
  EXPECT_EQ(written.result.sha256, known["containerSha256"]);

  const Opened opened = readInMemory(written.container, fileKey);
  EXPECT_EQ(opened.result.header.name, options.name);
  EXPECT_EQ(opened.result.header.note, options.note);
  EXPECT_EQ(opened.result.plaintextSha256, known["plaintextSha256"]);
}

TEST(Container, SameRandomSourceGivesTheSameContainerAndIvsDifferPerChunk) {
  const auto writeSeeded = [](std::uint64_t seed) {
    // Random draws come from a seeded source while the override lives, so equal seeds must give
    // identical containers.
    ScopedRandomOverride random(deterministicRandomSource(seed));
    return writeInMemory(countingBytes(3000), optionsWith(1024)).container;
  };
  const Bytes first = writeSeeded(7);
  EXPECT_EQ(writeSeeded(7), first);
  EXPECT_NE(writeSeeded(8), first);
  const auto ivOf = [&](std::size_t index) {
    // The IV follows the record's 8-byte length field.
    const auto at = static_cast<std::ptrdiff_t>(recordAt(first, index, 1024) + 8);
    return Bytes(first.begin() + at, first.begin() + at + 12);
  };
  EXPECT_NE(ivOf(0), ivOf(1));
  EXPECT_NE(ivOf(1), ivOf(2));
}

TEST(ContainerWriter, RefusesBadOptionsBeforeWritingAnything) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::string name255;
  // 127 emoji make 254 code units, and the x brings the name to exactly 255.
  for (int i = 0; i < 127; ++i) name255 += emoji;
  name255 += "x";
  struct Case {
    std::string label;
    std::function<void(ContainerWriteOptions&)> change;
    std::string expected;  // empty: accepted
  };
  // One byte short of and one past the 32 the writer requires.
  const Bytes key31(31, 1), key33(33, 1);
  // Each change is applied to otherwise valid options with chunk size 1024; a note that is not
  // UTF-8 is reported with the name's text.
  const Case cases[] = {
      {"31-byte key", [&](auto& o) { o.fileKey = key31; }, "file key must be 32 bytes"},
      {"33-byte key", [&](auto& o) { o.fileKey = key33; }, "file key must be 32 bytes"},
      {"empty name", [](auto& o) { o.name = ""; }, "bad file name"},
      {"255 units", [&](auto& o) { o.name = name255; }, ""},
      {"256 units", [&](auto& o) { o.name = name255 + "y"; }, "bad file name"},
      {"256 ASCII", [](auto& o) { o.name = std::string(256, 'n'); }, "bad file name"},
      {"name not UTF-8", [](auto& o) { o.name = "a\xff"; }, "bad file name"},
      {"note not UTF-8", [](auto& o) { o.note = "\xC0\x80"; }, "bad file name"},
      {"4096-unit note", [](auto& o) { o.note = std::string(4096, 'n'); }, ""},
      {"4097-unit note", [](auto& o) { o.note = std::string(4097, 'n'); }, "bad note"},
      {"chunk size 0", [](auto& o) { o.chunkSize = 0; }, "bad chunk size"},
      {"chunk size 1023", [](auto& o) { o.chunkSize = 1023; }, "bad chunk size"},
      {"chunk size 16 MiB + 1", [](auto& o) { o.chunkSize = 16777217; }, "bad chunk size"},
  };
  for (const auto& c : cases) {
    ContainerWriteOptions options = optionsWith(1024);
    c.change(options);
    BytesReader source(countingBytes(10));
    MemorySpool spool;
    EXPECT_EQ(failureOf([&] { runTask(writeContainer(source, options, spool)); }), c.expected)
        << c.label;
    // A refused option must fail before anything reaches the sink.
    if (!c.expected.empty()) {
      EXPECT_EQ(spool.size(), 0u) << c.label;
    }
  }
}

// A source whose read at one offset answers `delta` bytes more or fewer.
class MisreportingSource final : public SizedByteSource {
 public:
  MisreportingSource(Bytes bytes, std::uint64_t badOffset, std::ptrdiff_t delta)
      : inner_(std::move(bytes)), badOffset_(badOffset), delta_(delta) {}
  Task<std::uint64_t> size() override { return inner_.size(); }
  Task<ByteView> read(std::uint64_t offset, std::size_t length) override {
    // Only the read at badOffset_ has its length shifted, and the inner BytesReader answers
    // exactly that many bytes.
    if (offset == badOffset_)
      length = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(length) + delta_);
    co_return inner_.view(offset, length);
  }

 private:
  BytesReader inner_;
  std::uint64_t badOffset_;
  std::ptrdiff_t delta_;
};

TEST(ContainerWriter, SourceAnsweringAnotherLengthIsAShortRead) {
  // With 3500 bytes in chunks of 1024, offset 2048 starts the third chunk; one byte short, a whole
  // chunk short and one byte long all count as a short read.
  for (const std::ptrdiff_t delta : {-1, -1024, +1}) {
    MisreportingSource source(countingBytes(3500), 2048, delta);
    MemorySpool spool;
    EXPECT_EQ(failureOf([&] { runTask(writeContainer(source, optionsWith(1024), spool)); }),
              "short read at offset 2048")
        << delta;
  }
}

class FailingSink final : public ByteSink {
 public:
  explicit FailingSink(int okWrites) : okWrites_(okWrites) {}
  Task<void> write(std::uint64_t, Bytes) override {
    // Post-decrement lets okWrites_ writes succeed and makes the next throw, so FailingSink(2)
    // fails on its third write.
    if (okWrites_-- == 0) throw std::runtime_error("disk full");
    co_return;
  }

 private:
  int okWrites_;
};

TEST(Container, SinkFailuresPassThrough) {
  BytesReader source(countingBytes(3000));
  FailingSink writerSink(2);
  // The sink's own exception must reach the caller unchanged, for the writer here and the reader
  // below.
  EXPECT_EQ(failureOf([&] { runTask(writeContainer(source, optionsWith(1024), writerSink)); }),
            "disk full");
  const Written written = writeInMemory(countingBytes(3000), optionsWith(1024));
  BytesReader containerSource(written.container);
  FailingSink readerSink(1);
  EXPECT_EQ(failureOf([&] { runTask(readContainer(containerSource, kFileKey, readerSink)); }),
            "disk full");
}

TEST(Container, ReportsProgressUpToTheTotal) {
  ContainerWriteOptions options = optionsWith(1024);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  options.onProgress = [&](std::uint64_t done, std::uint64_t total) {
    reports.emplace_back(done, total);
  };
  const Written written = writeInMemory(countingBytes(2500), options);
  ASSERT_FALSE(reports.empty());
  // Write progress only ever rises.
  for (std::size_t i = 1; i < reports.size(); ++i)
    EXPECT_GT(reports[i].first, reports[i - 1].first);
  // The last report has both numbers at the container's byte count.
  EXPECT_EQ(reports.back(),
            std::make_pair<std::uint64_t>(written.container.size(), written.container.size()));

  reports.clear();
  BytesReader source(written.container);
  MemorySpool spool;
  runTask(readContainer(source, kFileKey, spool, [&](std::uint64_t done, std::uint64_t total) {
    reports.emplace_back(done, total);
  }));
  // Read progress counts plaintext against the header's size once per record: 1024, 2048, then
  // 2500 after the 452-byte remainder.
  EXPECT_EQ(reports, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                         {1024, 2500}, {2048, 2500}, {2500, 2500}}));
}

// A valid container of 2500 bytes in chunks of 1024, 1024 and 452, changed
// one way per case.
TEST(ContainerReader, RefusesTamperedContainersWithTheirTexts) {
  const Written base = writeInMemory(countingBytes(2500), optionsWith(1024));
  // headerEnd is where record 0 begins; records 1 and 2 follow 1060 bytes apart.
  const std::size_t headerEnd = 9 + headerLengthOf(base.container);
  const std::size_t record1 = recordAt(base.container, 1, 1024);
  const std::size_t record2 = recordAt(base.container, 2, 1024);
  using Change = std::function<void(Bytes&)>;
  // cut truncates, set writes one byte, flip toggles the low bit, and header swaps in raw header
  // JSON.
  const auto cut = [](std::size_t length) -> Change { return [=](Bytes& c) { c.resize(length); }; };
  const auto set = [](std::size_t at, std::uint8_t value) -> Change {
    return [=](Bytes& c) { c[at] = value; };
  };
  const auto flip = [](std::size_t at) -> Change { return [=](Bytes& c) { c[at] ^= 0x01; }; };
  const auto header = [](std::string json) -> Change {
    return [json](Bytes& c) { c = withHeader(c, json); };
  };
  struct Case {
    std::string label;
    Change change;
    std::string expected;  // empty: reads fine
  };
  // Cases follow the layout from the front. A leading byte-order mark, unknown header members and
  // bytes after the last record are all accepted. Header size and chunk size decide how many
  // records are read: 2000 in chunks of 1024 means two, so 2048 decrypted bytes mismatch; 3100
  // means four, and the absent fourth is a truncated chunk header; 2500 in chunks of 2048 means
  // two.
  const Case cases[] = {
      {"unchanged", [](Bytes&) {}, ""},
      {"nothing at all", cut(0), "file too short"},
      {"eight bytes", cut(8), "file too short"},
      {"magic", set(3, '2'), "bad VRF1 magic"},
      {"version 2", set(4, 2), "unsupported VRF1 version"},
      {"version 0", set(4, 0), "unsupported VRF1 version"},
      {"header length 1048577",
       [](Bytes& c) {
         // One past 1048576, written over the big-endian field at offset 5.
         const Bytes length = u32BE(1048577);
         std::copy(length.begin(), length.end(), c.begin() + 5);
       },
       "file header too large"},
      {"header length 2^32 - 1", [](Bytes& c) { std::fill(c.begin() + 5, c.begin() + 9, 0xff); },
       "file header too large"},
      {"cut inside the header", cut(headerEnd - 10), "truncated header"},
      {"header not UTF-8", header("{\"name\":\"\xff\"}"), "invalid UTF-8"},
      {"header not JSON", header(R"({"name":)"), "file header is not valid JSON"},
      {"header without app", header(R"({"name":"","size":"x"})"), "not a VORNA file"},
      {"header with byte-order mark", header("\xEF\xBB\xBF" + headerJson(2500, 1024)), ""},
      {"header with other members", header(R"({"v":2,)" + headerJson(2500, 1024).substr(1)), ""},
      {"no records", cut(headerEnd), "truncated chunk header"},
      {"cut inside a length field", cut(record1 + 5), "truncated chunk header"},
      {"cut inside a body", cut(record1 + 8 + 500), "truncated chunk body"},
      {"cut before the tag ends", cut(base.container.size() - 1), "truncated chunk body"},
      {"last record missing", cut(record2), "truncated chunk header"},
      // refused on its length field alone: the body is not there to read
      {"length above chunk size",
       [&](Bytes& c) {
         // Only record 1's length field is left, so the refusal must come from that field alone.
         c.resize(record1 + 8);
         c[record1 + 6] = 0x04;  // 1024 -> 1025
         c[record1 + 7] = 0x01;
       },
       "chunk longer than declared chunk size"},
      {"records swapped",
       [&](Bytes& c) {
         // Exchanges records 0 and 1, both full 1024-byte records and each intact, yet they fail
         // authentication in each other's place.
         std::swap_ranges(c.begin() + static_cast<std::ptrdiff_t>(headerEnd),
                          c.begin() + static_cast<std::ptrdiff_t>(record1),
                          c.begin() + static_cast<std::ptrdiff_t>(record1));
       },
       "AES-GCM authentication failed"},
      {"IV changed", flip(record1 + 8), "AES-GCM authentication failed"},
      {"ciphertext changed", flip(record2 + 20 + 100), "AES-GCM authentication failed"},
      {"tag changed", flip(base.container.size() - 1), "AES-GCM authentication failed"},
      {"size declared larger", header(headerJson(3000, 1024)),
       "decrypted size mismatch: 2500 != 3000"},
      {"size declared smaller", header(headerJson(2100, 1024)),
       "decrypted size mismatch: 2500 != 2100"},
      {"size implying fewer records", header(headerJson(2000, 1024)),
       "decrypted size mismatch: 2048 != 2000"},
      {"size implying another record", header(headerJson(3100, 1024)), "truncated chunk header"},
      {"chunk size changed", header(headerJson(2500, 2048)),
       "decrypted size mismatch: 2048 != 2500"},
      {"bytes after the last record", [](Bytes& c) { c.insert(c.end(), 100, 0xee); }, ""},
  };
  for (const auto& c : cases) {
    Bytes container = base.container;
    c.change(container);
    // The plaintext check runs only when reading did not throw, inside failureOf.
    std::string outcome = failureOf([&] {
      const Opened opened = readInMemory(container);
      EXPECT_EQ(opened.plaintext, countingBytes(2500)) << c.label;
    });
    EXPECT_EQ(outcome, c.expected) << c.label;
  }
}

TEST(ContainerReader, SizeMismatchWithinOneChunk) {
  const Written written = writeInMemory(countingBytes(1000), optionsWith(1024));
  // Under 900 the single record decrypts to 1000; under 2000 the header implies a second record
  // that is not there.
  EXPECT_EQ(failureOf([&] { readInMemory(withHeader(written.container, headerJson(900, 1024))); }),
            "decrypted size mismatch: 1000 != 900");
  EXPECT_EQ(failureOf([&] { readInMemory(withHeader(written.container, headerJson(2000, 1024))); }),
            "truncated chunk header");
}

TEST(ContainerReader, WrongOrMalformedKeyFails) {
  const Written written = writeInMemory(countingBytes(10), optionsWith());
  // A wrong key of the right length fails at authentication, while a short key is refused by its
  // length.
  const Bytes otherKey(32, 0x5b), shortKey(31, 0x5a);
  EXPECT_EQ(failureOf([&] { readInMemory(written.container, otherKey); }),
            "AES-GCM authentication failed");
  EXPECT_EQ(failureOf([&] { readInMemory(written.container, shortKey); }),
            "file key must be 32 bytes");
}

TEST(ContainerReader, AcceptsShortChunksWhoseCountAndTotalMatch) {
  // Records of 1024, 1024 and 952 bytes under a header that says chunks of
  // 1100, which also implies three.
  const Written written = writeInMemory(countingBytes(3000), optionsWith(1024));
  // 3000 in chunks of 1100 implies three records like the written ones, and each record of 1024
  // stays within 1100, so the file is accepted.
  const Opened opened = readInMemory(withHeader(written.container, headerJson(3000, 1100)));
  EXPECT_EQ(opened.plaintext, countingBytes(3000));
}

// Feeds the reader through a StreamReader and records how much the stream
// reader held at most.
class MeasuringSource final : public ByteSource {
 public:
  explicit MeasuringSource(StreamReader& inner) : inner_(inner) {}
  Task<ByteView> read(std::uint64_t offset, std::size_t length) override {
    const ByteView answer = co_await inner_.read(offset, length);
    // Sampled after every answer, so mostBuffered is the peak the stream reader held between
    // reads.
    mostBuffered = std::max(mostBuffered, inner_.bufferedBytes());
    co_return answer;
  }
  std::size_t mostBuffered = 0;

 private:
  StreamReader& inner_;
};

TEST(ContainerReader, ReadsFromAStreamInOddPiecesAndStopsAtTheLastRecord) {
  const Bytes content = countingBytes(5000);
  const Written written = writeInMemory(content, optionsWith(1024));
  Bytes withTrailer = written.container;
  // 100 trailing bytes that the reader must never consume.
  withTrailer.insert(withTrailer.end(), 100, 0xee);
  // Pieces range from single bytes to one larger than the whole container, so record boundaries
  // fall in many places inside pieces.
  for (const std::size_t piece : {1, 7, 1000, 1061, 65536}) {
    SCOPED_TRACE(piece);
    testing::FakeStreamLog log;
    StreamReader reader(
        std::make_unique<testing::FakeByteStream>(testing::cutInto(withTrailer, piece), log));
    MeasuringSource source(reader);
    const Opened opened = readFrom(source);
    EXPECT_EQ(opened.plaintext, content);
    // Reading stops at the last record the header implies.
    EXPECT_EQ(reader.consumed(), written.container.size());  // the trailer was never read
    // one record plus the rest of the last piece received
    EXPECT_LE(source.mostBuffered, 1024 + 28 + piece - 1);
    // Closing the reader must cancel the underlying stream.
    reader.close();
    EXPECT_TRUE(log.cancelled);
  }
}

TEST(ContainerReader, StreamFailurePassesThrough) {
  const Written written = writeInMemory(countingBytes(3000), optionsWith(1024));
  testing::FakeStreamLog log;
  // Only the first 1500 bytes arrive, in pieces of 512, and the stream then fails instead of
  // ending.
  auto stream = std::make_unique<testing::FakeByteStream>(
      testing::cutInto(Bytes(written.container.begin(), written.container.begin() + 1500), 512),
      log);
  stream->failAtEnd("connection reset");
  StreamReader reader(std::move(stream));
  // The stream's own error reaches the caller rather than a truncation message.
  EXPECT_EQ(failureOf([&] { readFrom(reader); }), "connection reset");
}

}  // namespace
}  // namespace vorna
