// Random and mutated input for everything that reads bytes from a peer or
// from storage: each either decodes or fails with one of its own error texts,
// never crashes or reads out of bounds (the sanitizer build watches that).
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>

#include "crypto/encoding.h"
#include "protocol/envelope.h"
#include "protocol/payload.h"
#include "protocol/ratchet_session.h"
#include "session_fixture.h"

namespace vorna {
namespace {

using testing::freshSessions;
using testing::SessionPair;

// Seeded source of random and damaged inputs; each test passes its own fixed seed, so every run
// produces the same input sequence and a failing iteration can be replayed.
class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : random_(seed) {}

  // Uniform value in [0, bound), or 0 when bound is 0, so callers may pass the size of an empty
  // container; for example below(3) gives 0, 1 or 2.
  std::size_t below(std::size_t bound) {
    return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
  }
  Bytes randomBytes(std::size_t maxSize) {
    // The length is drawn from 0 to maxSize inclusive, so empty input is one of the cases.
    Bytes out(below(maxSize + 1));
    for (auto& byte : out) byte = static_cast<std::uint8_t>(below(256));
    return out;
  }
  // A few flips, cuts, insertions or overwrites of a valid input.
  Bytes mutate(Bytes bytes) {
    // One to four edits per call, each chosen from the four kinds below, applied in turn to the
    // same buffer.
    for (std::size_t edits = 1 + below(4); edits > 0; --edits) {
      switch (below(4)) {
        // Flips a single bit at a random position; an empty buffer is left as it is.
        case 0:
          if (!bytes.empty())
            bytes[below(bytes.size())] ^= static_cast<std::uint8_t>(1 << below(8));
          break;
        case 1:
          // Truncates to a random length from 0 up to the full size, so the buffer may become
          // empty or stay unchanged.
          bytes.resize(below(bytes.size() + 1));
          break;
        case 2:
          // Inserts one random byte at any position, including past the last byte.
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(below(bytes.size() + 1)),
                       static_cast<std::uint8_t>(below(256)));
          break;
        default:
          if (!bytes.empty()) bytes[below(bytes.size())] = static_cast<std::uint8_t>(below(256));
      }
    }
    return bytes;
  }

 private:
  std::mt19937_64 random_;
};

// Runs `decode`; a failure must be a std::runtime_error with an expected text.
void expectDecodesOrRefuses(const std::function<void()>& decode,
                            const std::function<bool(const std::string&)>& knownError) {
  // Exceptions of any type outside std::exception are not caught here and end the test.
  try {
    decode();
  } catch (const std::runtime_error& error) {
    EXPECT_TRUE(knownError(error.what())) << "unexpected error: " << error.what();
  } catch (const std::exception& error) {
    // std::runtime_error is caught first, so this branch sees only other standard exceptions, and
    // any of them counts as a failure even if its text would be known.
    ADD_FAILURE() << "unexpected exception type: " << error.what();
  }
}

// Every text that envelope decoding may throw, including the base64 alphabet error raised on the
// text path.
bool isEnvelopeError(const std::string& text) {
  static const std::set<std::string> known = {"bad envelope version", "init envelope too short",
                                              "ratchet message too short", "bad envelope kind",
                                              "bad base64 character"};
  return known.contains(text);
}

TEST(DecoderFuzz, EnvelopesDecodeOrFailWithTheirOwnTexts) {
  Mutator m(1);
  SessionPair s = freshSessions();
  const RatchetMessage message = s.alice.encrypt(toBytes("a payload of some length"));
  const Bytes seeds[] = {encodeEnvelope(Envelope::init(Bytes(32, 1), Bytes(32, 2), 9, message)),
                         encodeEnvelope(Envelope::data(message))};
  for (int i = 0; i < 20000; ++i) {
    // Every fourth iteration uses purely random bytes of up to 200; the others mutate the init
    // seed and the data seed in turn.
    const Bytes input = i % 4 == 0 ? m.randomBytes(200) : m.mutate(seeds[i % 2]);
    // An accepted input must re-encode byte for byte, so a decoder that ignored trailing or
    // damaged bytes would fail here.
    expectDecodesOrRefuses([&] { EXPECT_EQ(encodeEnvelope(decodeEnvelope(input)), input); },
                           isEnvelopeError);
    std::string text = base64Encode(input);
    // On every third iteration one character of the base64 text is replaced by a random 7-bit
    // character, which exercises the alphabet check of envelopeFromText.
    if (i % 3 == 0 && !text.empty()) text[m.below(text.size())] = static_cast<char>(m.below(128));
    expectDecodesOrRefuses([&] { envelopeFromText(text); }, isEnvelopeError);
  }
}

TEST(DecoderFuzz, PayloadsDecodeOrFailWithTheirOwnTexts) {
  Mutator m(2);
  FileDescriptor file{"f", "a \"name\".txt", 12, "ab", "AA==", "text/plain", std::nullopt};
  const Bytes seeds[] = {encodePayload(makeTextPayload("local_1", 17, "héllo\n")),
                         encodePayload(makeFilePayload("id", 18, file)),
                         toBytes(R"({"v":1,"type":"edit","ref":"x","text":"t","ts":1.5e3})")};
  auto knownError = [](const std::string& text) {
    return text == "invalid UTF-8" || text == "payload is not valid JSON" ||
           text == "unsupported payload version" || text.starts_with("unknown payload type: ");
  };
  for (int i = 0; i < 20000; ++i) {
    // Every fifth input is random bytes of up to 64; the rest mutate, in turn, a text payload, a
    // file payload and a raw edit message written as JSON.
    const Bytes input = i % 5 == 0 ? m.randomBytes(64) : m.mutate(seeds[i % 3]);
    expectDecodesOrRefuses(
        [&] {
          const Payload payload = decodePayload(input);
          // Whatever was accepted can be read and written again.
          (void)payload.ts();
          (void)payload.file();
          // The round trip compares payload values rather than bytes, so mutated inputs with
          // reordered or unusual fields still count if they read back equal.
          EXPECT_EQ(decodePayload(encodePayload(payload)), payload);
        },
        knownError);
  }
}

// A damaged message must fail in decoding or in decryption, and in both cases Bob's serialized
// state must stay exactly as it was.
TEST(DecoderFuzz, DamagedMessagesLeaveTheSessionAsItWas) {
  Mutator m(3);
  SessionPair s = freshSessions();
  s.bob.decrypt(s.alice.encrypt(toBytes("start")));
  const Bytes valid = encodeRatchetMessage(s.alice.encrypt(toBytes("next")));
  const SerializedRatchet before = s.bob.serialize();
  for (int i = 0; i < 1500; ++i) {
    const Bytes input = m.mutate(valid);
    // Edits can cancel each other out, for example a bit flipped twice; the original message would
    // rightly decrypt and advance the session, so those inputs are skipped.
    if (input == valid) continue;
    try {
      s.bob.decrypt(decodeRatchetMessage(input));
      ADD_FAILURE() << "a damaged message decrypted";
      // Once a damaged message has opened, the session has moved on and the later comparisons
      // against before would be meaningless, so the loop stops.
      break;
    } catch (const std::runtime_error&) {
    }
    // ASSERT ends the test at the first iteration that changed the session, and the streamed index
    // names it.
    ASSERT_EQ(s.bob.serialize(), before) << "iteration " << i;
  }
}

// Damages the stored JSON of a session and requires deserialize either to throw std::runtime_error
// or to return a session whose decrypt and encrypt calls fail only with that type.
TEST(DecoderFuzz, DamagedStoredSessionsAreRefusedOrUsable) {
  Mutator m(4);
  SessionPair s = freshSessions();
  // Message 0 is skipped when message 1 arrives, so the stored session holds one skipped key.
  // pending lies ahead on the chain, so a restored session is tried on both the store path and the
  // chain path.
  const RatchetMessage skippedOver = s.alice.encrypt(toBytes("0"));
  s.bob.decrypt(s.alice.encrypt(toBytes("1")));
  const RatchetMessage pending = s.alice.encrypt(toBytes("2"));
  const std::string stored = s.bob.serialize().dump();
  for (int i = 0; i < 3000; ++i) {
    const Bytes text = m.mutate(toBytes(stored));
    // With no callback and exceptions off, nlohmann's parse returns a discarded value for invalid
    // JSON; such texts are skipped because only the session reader is under test.
    const auto json = SerializedRatchet::parse(asText(text), nullptr, false);
    if (json.is_discarded()) continue;
    try {
      RatchetSession session = RatchetSession::deserialize(json);
      // A restored session works or fails cleanly, whatever its fields hold.
      for (const RatchetMessage* message : {&skippedOver, &pending}) {
        try {
          session.decrypt(*message);
        } catch (const std::runtime_error&) {
        }
      }
      // The reply forces a send step on whatever chain and peer key the damaged fields left
      // behind.
      session.encrypt(toBytes("reply"));
    } catch (const std::runtime_error&) {
    }
  }
}

}  // namespace
}  // namespace vorna
