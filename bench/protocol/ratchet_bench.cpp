// The ratchet's cost per message against the least it must do: the X25519
// operations, HKDF calls and AES-GCM calls of the same path, timed with the
// same primitives in the same run.
//   (a) one direction: per message one chain step and one seal on the sender,
//       one chain step and one open on the receiver;
//   (b) direction changes on every message: additionally a new ratchet key
//       pair, two Diffie-Hellman operations and two root steps.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string_view>
#include <vector>

#include "crypto/aead.h"
#include "crypto/kdf.h"
#include "crypto/random.h"
#include "crypto/x25519.h"
#include "protocol/ratchet_message.h"
#include "protocol/ratchet_session.h"

namespace vorna {
namespace {

constexpr int kMessagesPerRound = 2000;
constexpr int kRounds = 15;

struct Sessions {
  RatchetSession alice;
  RatchetSession bob;
};

Sessions freshSessions() {
  const SecretBytes sharedSecret(randomBytes(32));
  KeyPair signedPrekey = generateX25519KeyPair();
  KeyPair ephemeral = generateX25519KeyPair();
  return {RatchetSession::initSend(sharedSecret, ephemeral.secretKey, signedPrekey.publicKey),
          RatchetSession::initRecv(sharedSecret, signedPrekey.secretKey, ephemeral.publicKey)};
}

// Nanoseconds per message of one round of `body`.
double timeRound(const std::function<void(int)>& body) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kMessagesPerRound; ++i) body(i);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::nano>(elapsed).count() / kMessagesPerRound;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Rounds of the floor and of the real path interleave, so that a busy
// machine slows both alike; each figure is the median of its rounds.
void compare(const char* name, const std::function<void(int)>& floor,
             const std::function<void(int)>& real) {
  std::vector<double> floorTimes, realTimes;
  timeRound(floor);  // warm-up
  timeRound(real);
  for (int round = 0; round < kRounds; ++round) {
    floorTimes.push_back(timeRound(floor));
    realTimes.push_back(timeRound(real));
  }
  const double floorNs = median(floorTimes), realNs = median(realTimes);
  std::printf("%-44s %9.0f ns/message   floor %9.0f ns   ratio %.3f (target <= 1.3)\n", name,
              realNs, floorNs, realNs / floorNs);
}

volatile std::size_t gSink = 0;
// Keeps results alive so that the optimiser cannot drop the work.
void keep(std::size_t value) {
  gSink = gSink + value;
}

}  // namespace

int runRatchetBench() {
  const Bytes plaintext(100, 0x61);
  const std::array<std::uint8_t, RATCHET_ASSOCIATED_DATA_SIZE> associatedData{};
  const ByteView ad(associatedData);
  constexpr std::string_view kChain = "vrn:chain-v1", kRoot = "vrn:root-v1";

  // One chain step and one AES-GCM operation on each side.
  SecretBytes chainKey(randomBytes(32));
  auto chainFloor = [&] {
    SecretBytes step = hkdf(chainKey, chainKey, kChain, 64);
    return SecretBytes(step.view().subspan(32));
  };
  auto oneDirectionFloor = [&](int) {
    const SecretBytes sendKey = chainFloor();
    GcmOutput sealed = aesGcmEncrypt(sendKey, plaintext, ad);
    const SecretBytes receiveKey = chainFloor();
    keep(aesGcmDecrypt(sendKey, sealed, ad).size());
    keep(receiveKey.size());
  };
  Sessions one = freshSessions();
  auto oneDirection = [&](int) { keep(one.bob.decrypt(one.alice.encrypt(plaintext)).size()); };
  compare("(a) encrypt+decrypt, one direction", oneDirectionFloor, oneDirection);

  // Plus a key pair, a DH on each side and a root step on each side.
  KeyPair peer = generateX25519KeyPair();
  SecretBytes rootKey(randomBytes(32));
  auto alternatingFloor = [&](int) {
    KeyPair fresh = generateX25519KeyPair();
    const SecretBytes sent = x25519SharedSecret(fresh.secretKey, peer.publicKey);
    keep(hkdf(sent, rootKey, kRoot, 64).size());
    const SecretBytes received = x25519SharedSecret(peer.secretKey, fresh.publicKey);
    keep(hkdf(received, rootKey, kRoot, 64).size());
    oneDirectionFloor(0);
  };
  Sessions two = freshSessions();
  two.alice.decrypt(two.bob.encrypt(toBytes("turn")));  // both sides hold both chains
  auto alternating = [&](int i) {
    RatchetSession& from = i % 2 == 0 ? two.alice : two.bob;
    RatchetSession& to = i % 2 == 0 ? two.bob : two.alice;
    keep(to.decrypt(from.encrypt(plaintext)).size());
  };
  compare("(b) encrypt+decrypt, alternating direction", alternatingFloor, alternating);
  return 0;
}

}  // namespace vorna

int main() {
  return vorna::runRatchetBench();
}
