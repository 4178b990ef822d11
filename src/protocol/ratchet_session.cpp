/*
 * Runs the double ratchet. kdfRoot turns a root key and an X25519 output into the next root and
 * chain keys, and kdfChain turns a chain key into the next chain key and one message key. encrypt
 * and decrypt compute every new key in locals, and decrypt uses a ChainCursor and a pending list
 * for this. They write the session's fields only after AES-GCM has sealed or authenticated, so a
 * throw leaves the session as it was. serialize and deserialize carry the whole state, skipped
 * keys in age order, to and from JSON.
 */
#include "protocol/ratchet_session.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/aead.h"
#include "crypto/encoding.h"
#include "crypto/kdf.h"
#include "crypto/x25519.h"

namespace vorna {
namespace {

constexpr std::string_view kRootLabel = "vrn:root-v1";
constexpr std::string_view kChainLabel = "vrn:chain-v1";
constexpr std::size_t kHalf = 32;

// Expects the 64-byte HKDF output of both KDFs: bytes 0..32 and 32..64 become two separate
// secrets.
std::pair<SecretBytes, SecretBytes> splitHalves(const SecretBytes& both) {
  return {SecretBytes(both.view().first(kHalf)), SecretBytes(both.view().subspan(kHalf))};
}

std::uint32_t headerCounter(std::uint64_t value) {
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    throw std::runtime_error("u32 overflow");
  }
  return static_cast<std::uint32_t>(value);
}

// A receiving chain moved forward on the side: nothing of the session changes
// until the message has authenticated.
class ChainCursor {
 public:
  // Starts by borrowing the session's ckr_ (or null). restart and nextMessageKey switch to an
  // owned copy, so the session's own key is never written through this pointer.
  ChainCursor(const SecretBytes* key, std::uint64_t n) : key_(key), n_(n) {}
  ChainCursor(const ChainCursor&) = delete;
  ChainCursor& operator=(const ChainCursor&) = delete;

  bool exists() const { return key_ != nullptr; }
  const SecretBytes& key() const { return *key_; }
  std::uint64_t n() const { return n_; }
  void restart(SecretBytes key) {
    owned_ = std::move(key);
    key_ = &owned_;
    n_ = 0;
  }
  // Derives the key of position n and moves to n + 1.
  SecretBytes nextMessageKey() {
    ChainKdfOutput step = kdfChain(*key_);
    owned_ = std::move(step.chainKey);
    key_ = &owned_;
    ++n_;
    return std::move(step.messageKey);
  }

 private:
  const SecretBytes* key_;
  SecretBytes owned_;
  std::uint64_t n_;
};

struct PendingSkippedKey {
  // The view must stay valid until skipped_.put copies it, which is why decrypt stores pending
  // keys before it replaces dhPeer_.
  ByteView ratchetKey;  // a member of the session or of the message; both outlive the commit
  std::uint64_t n;
  SecretBytes messageKey;
};

// Keys of the positions before `target` on this chain, at most 32 of them.
void skipMessageKeys(ChainCursor& chain, std::uint64_t target, ByteView ratchetKey,
                     std::vector<PendingSkippedKey>& pending) {
  if (!chain.exists()) return;
  // Example: a chain at 5 with target 50 gives limit 37, so keys for 5 to 36 are collected and the
  // chain stops at 37. A target at or below the chain's position adds nothing.
  const std::uint64_t limit = std::min<std::uint64_t>(target, chain.n() + MAX_SKIP_PER_STEP);
  while (chain.n() < limit) {
    const std::uint64_t n = chain.n();
    pending.push_back({ratchetKey, n, chain.nextMessageKey()});
  }
}

[[noreturn]] void invalidStoredSession() {
  throw std::runtime_error("invalid serialized ratchet session");
}

nlohmann::ordered_json optionalText(const std::optional<Bytes>& bytes) {
  return bytes ? nlohmann::ordered_json(base64UrlEncode(*bytes)) : nlohmann::ordered_json();
}

nlohmann::ordered_json optionalText(const std::optional<SecretBytes>& bytes) {
  return bytes ? nlohmann::ordered_json(base64UrlEncode(*bytes)) : nlohmann::ordered_json();
}

Bytes requiredBytes(const SerializedRatchet& stored, const char* key) {
  auto field = stored.find(key);
  if (field == stored.end() || !field->is_string()) invalidStoredSession();
  return base64UrlDecode(field->get_ref<const std::string&>());
}

// Null, a missing field and the empty text all mean absent.
std::optional<Bytes> optionalBytes(const SerializedRatchet& stored, const char* key) {
  auto field = stored.find(key);
  if (field == stored.end() || field->is_null()) return std::nullopt;
  if (!field->is_string()) invalidStoredSession();
  Bytes bytes = base64UrlDecode(field->get_ref<const std::string&>());
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

std::uint64_t counter(const nlohmann::ordered_json& value) {
  // Accepts a non-negative integer of either JSON kind, or a float with a whole value such as 3.0.
  // Values like 2.5, -1, or anything from 2^64 up are rejected.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  if (value.is_number_float()) {
    // The range test comes first, so the cast to uint64 in the equality test is only evaluated for
    // values that fit. Converting a larger double would be undefined behaviour.
    const double number = value.get<double>();
    // 2^64 is exactly representable; anything at or above it does not fit.
    if (number >= 0 && number < 18446744073709551616.0 &&
        number == static_cast<double>(static_cast<std::uint64_t>(number))) {
      return static_cast<std::uint64_t>(number);
    }
  }
  invalidStoredSession();
}

std::uint64_t counterField(const SerializedRatchet& stored, const char* key) {
  auto field = stored.find(key);
  if (field == stored.end()) invalidStoredSession();
  return counter(*field);
}

}  // namespace

RootKdfOutput kdfRoot(ByteView rootKey, ByteView dhOutput) {
  // The root key is the HKDF salt and the DH output is the input key material; the first half
  // becomes the new root key.
  auto [root, chain] = splitHalves(hkdf(dhOutput, rootKey, kRootLabel, 2 * kHalf));
  return {std::move(root), std::move(chain)};
}

ChainKdfOutput kdfChain(ByteView chainKey) {
  // The chain key serves as both input and salt; the first half continues the chain, and the
  // second half encrypts exactly one message.
  auto [chain, message] = splitHalves(hkdf(chainKey, chainKey, kChainLabel, 2 * kHalf));
  return {std::move(chain), std::move(message)};
}

std::string skippedKeyId(ByteView ratchetKey, std::uint64_t n) {
  return base64UrlEncode(ratchetKey) + "|" + std::to_string(n);
}

RatchetSession RatchetSession::init(ByteView sharedSecret, ByteView ownRatchetSecret,
                                    ByteView peerRatchetPublic, bool sending) {
  // The shared secret acts as the first root key. Both sides compute the same DH value from
  // opposite halves of the same two key pairs, so both get the same chain key.
  RootKdfOutput root =
      kdfRoot(sharedSecret, x25519SharedSecret(ownRatchetSecret, peerRatchetPublic));
  RatchetSession session;
  session.rk_ = std::move(root.rootKey);
  session.dhPriv_ = SecretBytes(ownRatchetSecret);
  session.dhPeer_ = Bytes(peerRatchetPublic.begin(), peerRatchetPublic.end());
  (sending ? session.cks_ : session.ckr_) = std::move(root.chainKey);
  return session;
}

RatchetSession RatchetSession::initSend(ByteView sharedSecret, ByteView ownRatchetSecret,
                                        ByteView peerRatchetPublic) {
  return init(sharedSecret, ownRatchetSecret, peerRatchetPublic, true);
}

RatchetSession RatchetSession::initRecv(ByteView sharedSecret, ByteView ownRatchetSecret,
                                        ByteView peerRatchetPublic) {
  return init(sharedSecret, ownRatchetSecret, peerRatchetPublic, false);
}

const Bytes& RatchetSession::dhPub() const {
  // Computed on first use. encrypt refreshes this cache together with dhPriv_ when it rotates, and
  // a deserialized session starts without it.
  if (!dhPub_) dhPub_ = x25519PublicKey(dhPriv_);
  return *dhPub_;
}

RatchetMessage RatchetSession::encrypt(ByteView plaintext) {
  // The lazy send step: a new ratchet key only when no sending chain exists.
  std::optional<KeyPair> newKey;
  std::optional<RootKdfOutput> root;
  const SecretBytes* chain = cks_ ? &*cks_ : nullptr;
  std::uint64_t n = ns_;
  // There is no sending chain at the start of a responder's session, nor after any decrypt that
  // took a new peer ratchet key, since that clears cks_.
  if (chain == nullptr) {
    if (!dhPeer_) throw std::runtime_error("no peer ratchet key to ratchet against");
    newKey = generateX25519KeyPair();
    root = kdfRoot(rk_, x25519SharedSecret(newKey->secretKey, *dhPeer_));
    chain = &root->chainKey;
    n = 0;
  }
  ChainKdfOutput step = kdfChain(*chain);

  RatchetMessage message;
  // Before the commit, dhPub() still answers for the old secret, so the new public key is taken
  // from the local pair.
  message.dh = newKey ? newKey->publicKey : dhPub();
  message.pn = headerCounter(pn_);
  message.n = headerCounter(n);
  const auto associatedData = ratchetAssociatedData(message.dh, message.pn, message.n);
  GcmOutput sealed = aesGcmEncrypt(step.messageKey, plaintext, ByteView(associatedData));
  message.iv = std::move(sealed.iv);
  message.ct = std::move(sealed.ct);
  message.tag = std::move(sealed.tag);

  if (newKey) {
    dhPriv_ = std::move(newKey->secretKey);
    dhPub_ = std::move(newKey->publicKey);
    rk_ = std::move(root->rootKey);
  }
  cks_ = std::move(step.chainKey);
  ns_ = n + 1;
  return message;
}

Bytes RatchetSession::decrypt(const RatchetMessage& message) {
  const auto associatedData = ratchetAssociatedData(message.dh, message.pn, message.n);
  const GcmView sealed{message.iv, message.ct, message.tag};

  // The key of an out-of-order message was stored earlier. It is erased only after it
  // authenticates, so a forged copy leaves it usable.
  if (const SecretBytes* stored = skipped_.find(message.dh, message.n)) {
    Bytes plaintext = aesGcmDecrypt(*stored, sealed, ByteView(associatedData));
    skipped_.erase(message.dh, message.n);
    return plaintext;
  }

  // Work out every change first; the session moves only once the message
  // has authenticated.
  std::vector<PendingSkippedKey> pending;
  ChainCursor chain(ckr_ ? &*ckr_ : nullptr, nr_);
  std::optional<SecretBytes> newRoot;
  const bool newRatchetKey = !dhPeer_ || !constantTimeEqual(*dhPeer_, message.dh);
  // A new peer key, or none stored yet, means a DH ratchet step. With pn = 10 and nr_ = 7, the old
  // chain first yields keys 7, 8 and 9.
  if (newRatchetKey) {
    // Keys of the old chain that have not arrived yet stay usable.
    if (dhPeer_) skipMessageKeys(chain, message.pn, *dhPeer_, pending);
    RootKdfOutput root = kdfRoot(rk_, x25519SharedSecret(dhPriv_, message.dh));
    newRoot = std::move(root.rootKey);
    chain.restart(std::move(root.chainKey));
  }
  // After a restart the cursor is at 0, so a message with n = 3 stores keys 0 to 2 first.
  skipMessageKeys(chain, message.n, message.dh, pending);
  // Reached when the peer key is unchanged but no receiving chain was ever set.
  if (!chain.exists()) throw std::runtime_error("no receiving chain key available");
  // Always the key of the chain's current position: a message further ahead
  // than the skip window, or a replay, meets a key that is not its own.
  ChainKdfOutput step = kdfChain(chain.key());
  Bytes plaintext = aesGcmDecrypt(step.messageKey, sealed, ByteView(associatedData));

  // Must run before dhPeer_ is replaced: pending entries of the old chain view the bytes of
  // *dhPeer_ until put copies them.
  for (PendingSkippedKey& key : pending) {
    skipped_.put(key.ratchetKey, key.n, std::move(key.messageKey));
  }
  if (newRatchetKey) {
    dhPeer_ = message.dh;
    rk_ = std::move(*newRoot);
    // Clearing the sending chain makes the next encrypt generate a new ratchet key. pn_ keeps the
    // length of the sending chain that just ended, for that message's header.
    cks_.reset();
    pn_ = ns_;
    ns_ = 0;
  }
  ckr_ = std::move(step.chainKey);
  // On success chain.key() was the key of position message.n, so the chain continues at n + 1.
  nr_ = std::uint64_t{message.n} + 1;
  return plaintext;
}

SerializedRatchet RatchetSession::serialize() const {
  SerializedRatchet out = SerializedRatchet::object();
  out["rk"] = base64UrlEncode(rk_);
  out["dhPriv"] = base64UrlEncode(dhPriv_);
  out["dhPeer"] = optionalText(dhPeer_);
  out["cks"] = optionalText(cks_);
  out["ckr"] = optionalText(ckr_);
  out["ns"] = ns_;
  out["nr"] = nr_;
  out["pn"] = pn_;
  SerializedRatchet skipped = SerializedRatchet::array();
  for (const SkippedKeys::Entry& entry : skipped_) {
    skipped.push_back(SerializedRatchet::array(
        {base64UrlEncode(entry.ratchetKey), entry.n, base64UrlEncode(entry.messageKey)}));
  }
  out["skipped"] = std::move(skipped);
  return out;
}

RatchetSession RatchetSession::deserialize(const SerializedRatchet& stored) {
  if (!stored.is_object()) invalidStoredSession();
  RatchetSession session;
  session.rk_ = SecretBytes(requiredBytes(stored, "rk"));
  session.dhPriv_ = SecretBytes(requiredBytes(stored, "dhPriv"));
  session.dhPeer_ = optionalBytes(stored, "dhPeer");
  if (auto cks = optionalBytes(stored, "cks")) session.cks_ = SecretBytes(std::move(*cks));
  if (auto ckr = optionalBytes(stored, "ckr")) session.ckr_ = SecretBytes(std::move(*ckr));
  session.ns_ = counterField(stored, "ns");
  session.nr_ = counterField(stored, "nr");
  session.pn_ = counterField(stored, "pn");

  auto skipped = stored.find("skipped");
  if (skipped == stored.end() || skipped->is_null()) return session;
  if (!skipped->is_array()) invalidStoredSession();
  for (const auto& triple : *skipped) {
    if (!triple.is_array() || triple.size() != 3 || !triple[0].is_string() ||
        !triple[2].is_string()) {
      invalidStoredSession();
    }
    Bytes ratchetKey = base64UrlDecode(triple[0].get_ref<const std::string&>());
    const std::uint64_t n = counter(triple[1]);
    SecretBytes messageKey(base64UrlDecode(triple[2].get_ref<const std::string&>()));
    // restore keeps each triple in stored order without evicting, so ages come back as they were.
    // A repeated identifier keeps its first position but takes the later key.
    session.skipped_.restore(ratchetKey, n, std::move(messageKey));
  }
  return session;
}

}  // namespace vorna
