// Writes and reads a 16 MiB file through the container with the default chunk
// size and compares each with its floor measured in the same run: AES-256-GCM
// and SHA-256 over the same bytes with our primitives, no container. Also
// measures the peak memory a streamed read allocates beyond its input, with
// a counting allocator.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <new>
#include <vector>

#include "crypto/aead.h"
#include "crypto/sha256.h"
#include "files/bytes_reader.h"
#include "files/container.h"
#include "files/memory_spool.h"
#include "files/stream_reader.h"

// Every allocation carries its size in front, so the live total is exact.
namespace {
std::atomic<std::size_t> gLiveBytes{0};
std::atomic<std::size_t> gPeakBytes{0};
constexpr std::size_t kPrefix = alignof(std::max_align_t);

void* countedAlloc(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kPrefix));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  const std::size_t live = gLiveBytes.fetch_add(size) + size;
  std::size_t peak = gPeakBytes.load();
  while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live)) {
  }
  return block + kPrefix;
}

void countedFree(void* pointer) noexcept {
  if (pointer == nullptr) return;
  auto* block = static_cast<unsigned char*>(pointer) - kPrefix;
  gLiveBytes.fetch_sub(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}
}  // namespace

void* operator new(std::size_t size) {
  return countedAlloc(size);
}
void* operator new[](std::size_t size) {
  return countedAlloc(size);
}
void operator delete(void* pointer) noexcept {
  countedFree(pointer);
}
void operator delete[](void* pointer) noexcept {
  countedFree(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  countedFree(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  countedFree(pointer);
}

namespace vorna {
namespace {

constexpr std::size_t kFileBytes = 16 * 1024 * 1024;
constexpr std::size_t kChunk = DEFAULT_CHUNK_SIZE;
constexpr std::size_t kNetworkPiece = 64 * 1024;  // what a download hands over at a time
constexpr int kRounds = 15;

// Keeps nothing: what is measured is the container, not the sink.
class DiscardingSink final : public ByteSink {
 public:
  Task<void> write(std::uint64_t, Bytes) override { co_return; }
};

// A download body: hands out copies of the container in network-sized pieces.
class PieceStream final : public ByteStream {
 public:
  explicit PieceStream(const Bytes& bytes) : bytes_(bytes) {}
  Task<std::optional<Bytes>> next() override {
    if (at_ >= bytes_.size()) co_return std::nullopt;
    const std::size_t end = std::min(bytes_.size(), at_ + kNetworkPiece);
    Bytes piece(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                bytes_.begin() + static_cast<std::ptrdiff_t>(end));
    at_ = end;
    co_return piece;
  }
  void cancel() noexcept override { at_ = bytes_.size(); }

 private:
  const Bytes& bytes_;
  std::size_t at_ = 0;
};

// Best time of each measurement; the rounds interleave the measurements so a
// busy moment on a shared machine hits them all alike.
class Timings {
 public:
  template <typename Work>
  void measure(std::size_t slot, Work work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (best_.size() <= slot) best_.resize(slot + 1, 1e300);
    best_[slot] = std::min(best_[slot], took.count());
  }
  double operator[](std::size_t slot) const { return best_[slot]; }

 private:
  std::vector<double> best_;
};

enum Slot : std::size_t {
  kEncryptFloor,
  kWriteDiscarding,
  kEncryptFloorKept,
  kWriteSpool,
  kDecryptFloor,
  kRead,
  kStreamedRead,
};

int run() {
  Bytes content(kFileBytes);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 131);
  const Bytes fileKey(32, 0x42);
  const ByteView floorKey = fileKey;  // the floor uses one key: no container, no HKDF

  std::vector<GcmOutput> sealedChunks;
  for (std::size_t at = 0; at < kFileBytes; at += kChunk) {
    sealedChunks.push_back(aesGcmEncrypt(floorKey, ByteView(content).subspan(at, kChunk)));
  }
  BytesReader source(content);
  ContainerWriteOptions options;
  options.name = "bench.bin";
  options.fileKey = fileKey;
  Bytes container;
  {
    MemorySpool spool;
    runTask(writeContainer(source, options, spool));
    container = spool.copyRange(0, spool.size());
  }
  BytesReader containerSource(container);
  DiscardingSink discard;

  // Seal each chunk and hash the ciphertext, nothing else; the "kept" floor
  // also keeps every ciphertext, as a spool does.
  const auto encryptFloor = [&](bool keep) {
    std::vector<GcmOutput> kept;
    Sha256 hash;
    for (std::size_t at = 0; at < kFileBytes; at += kChunk) {
      GcmOutput sealed = aesGcmEncrypt(floorKey, ByteView(content).subspan(at, kChunk));
      hash.update(sealed.ct);
      if (keep) kept.push_back(std::move(sealed));
    }
    (void)hash.hexDigest();
  };

  Timings timings;
  std::size_t peakExtra = 0;
  for (int round = 0; round < kRounds; ++round) {
    timings.measure(kEncryptFloor, [&] { encryptFloor(false); });
    timings.measure(kWriteDiscarding, [&] { runTask(writeContainer(source, options, discard)); });
    timings.measure(kEncryptFloorKept, [&] { encryptFloor(true); });
    timings.measure(kWriteSpool, [&] {
      MemorySpool spool;  // as a send does
      runTask(writeContainer(source, options, spool));
    });
    timings.measure(kDecryptFloor, [&] {
      Sha256 hash;
      for (const GcmOutput& sealed : sealedChunks) hash.update(aesGcmDecrypt(floorKey, sealed));
      (void)hash.hexDigest();
    });
    timings.measure(kRead, [&] {
      const auto result = runTask(readContainer(containerSource, fileKey, discard));
      if (result.header.size != kFileBytes) std::abort();
    });
    timings.measure(kStreamedRead, [&] {
      const std::size_t baseline = gLiveBytes.load();
      gPeakBytes.store(baseline);
      {
        StreamReader reader(std::make_unique<PieceStream>(container));
        runTask(readContainer(reader, fileKey, discard));
        reader.close();
      }
      peakExtra = std::max(peakExtra, gPeakBytes.load() - baseline);
    });
  }

  const auto line = [&](const char* label, Slot slot, Slot floor, const char* note) {
    std::printf("%-34s %8.2f ms  %.3fx floor%s\n", label, timings[slot],
                timings[slot] / timings[floor], note);
  };
  std::printf("16 MiB file, chunks of %zu bytes, best of %d interleaved rounds\n", kChunk, kRounds);
  std::printf("%-34s %8.2f ms\n", "floor: encrypt + hash", timings[kEncryptFloor]);
  line("writeContainer, discarding sink", kWriteDiscarding, kEncryptFloor, "");
  std::printf("%-34s %8.2f ms\n", "floor: encrypt + hash, kept", timings[kEncryptFloorKept]);
  line("writeContainer into a MemorySpool", kWriteSpool, kEncryptFloorKept, " (kept floor)");
  std::printf("%-34s %8.2f ms\n", "floor: decrypt + hash", timings[kDecryptFloor]);
  line("readContainer from memory", kRead, kDecryptFloor, "");
  line("readContainer via StreamReader", kStreamedRead, kDecryptFloor, " (64 KiB pieces)");
  std::printf("%-34s %8zu bytes = %.2f chunks beyond the input (target <= 3)\n",
              "streamed read, peak allocation", peakExtra, static_cast<double>(peakExtra) / kChunk);
  return 0;
}

}  // namespace
}  // namespace vorna

int main() {
  return vorna::run();
}
