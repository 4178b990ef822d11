// The Messenger itself: its session, its crypto record, device registration,
// prekey upkeep and its own poll timer.
#include "messaging/messenger.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <limits>
#include <stdexcept>

#include "crypto/ed25519.h"
#include "crypto/encoding.h"
#include "crypto/prekeys.h"

namespace vorna {
namespace {

constexpr const char* kNotSignedIn = "not signed in: no session stored";
constexpr const char* kNotSetUp = "device not set up; call setupDevice() first";

// The next `count` prekey indices, which must stay below the "none" marker
// that init envelopes use (4294967295).
std::uint32_t prekeyStart(std::uint64_t next, std::size_t count) {
  if (next + count > std::numeric_limits<std::uint32_t>::max()) {
    throw std::runtime_error("prekey index overflow");
  }
  return static_cast<std::uint32_t>(next);
}

// A batch of one-time prekeys from the state's next index: the secrets join
// `prekeys` (or replace it), the public halves go to the relay.
std::vector<PrekeyEntry> addPrekeyBatch(CryptoState& state, bool replace) {
  auto batch = generateOneTimePrekeys(Messenger::kPrekeyBatch,
                                      prekeyStart(state.nextPrekeyIndex, Messenger::kPrekeyBatch));
  if (replace) state.prekeys.clear();
  std::vector<PrekeyEntry> entries;
  entries.reserve(batch.size());
  for (auto& prekey : batch) {
    entries.push_back({prekey.index, base64UrlEncode(prekey.publicKey)});
    state.prekeys.insert_or_assign(prekey.index, std::move(prekey.secretKey));
  }
  state.nextPrekeyIndex += batch.size();
  return entries;
}

SignedPreKeyEntry signedPreKeyEntry(const SecretBytes& identitySecret, std::uint32_t index) {
  auto spk = createSignedPrekey(identitySecret, index);
  return {spk.index, base64UrlEncode(spk.publicKey), std::move(spk.secretKey),
          base64UrlEncode(spk.signature), spk.createdAt};
}

CryptoState newCryptoState() {
  auto identity = generateIdentityKeyPair();
  CryptoState state;
  state.version = 1;
  state.identityPublic = base64UrlEncode(identity.publicKey);
  state.signedPreKey = signedPreKeyEntry(identity.secretKey, 0);
  state.identitySecret = std::move(identity.secretKey);
  state.nextPrekeyIndex = 0;
  return state;
}

// The same identity under a new signed prekey; the old one is retired (and
// kept, so late init envelopes addressed to it still open), and everything
// that belonged to the former device goes.
void renewCryptoState(CryptoState& state) {
  if (state.signedPreKey.index == std::numeric_limits<std::uint32_t>::max()) {
    throw std::runtime_error("prekey index overflow");
  }
  auto renewed = signedPreKeyEntry(state.identitySecret, state.signedPreKey.index + 1);
  state.retiredSignedPreKeys.insert_or_assign(state.signedPreKey.publicKey,
                                              std::move(state.signedPreKey.secret));
  state.signedPreKey = std::move(renewed);
  state.prekeys.clear();
  state.sessions.clear();
  state.lastDeviceByUser.clear();
}

}  // namespace

std::shared_ptr<Messenger> Messenger::create(MessengerOptions options) {
  if (!options.relay || !options.cryptoStore || !options.sessionStore) {
    throw std::invalid_argument(
        "Messenger needs a relay client, a crypto store and a session store");
  }
  return std::shared_ptr<Messenger>(new Messenger(std::move(options)));
}

Messenger::Messenger(MessengerOptions options) : options_(std::move(options)) {}

Messenger::~Messenger() {
  stopPolling();
}

std::string Messenger::ownDeviceId() const {
  return session_ ? session_->deviceId : std::string();
}

Task<SessionRecord> Messenger::ensureSession() {
  auto self = shared_from_this();
  if (!session_) {
    auto stored = co_await options_.sessionStore->load();
    if (!stored || stored->token.empty()) throw std::runtime_error(kNotSignedIn);
    session_ = std::move(*stored);
  }
  options_.relay->setToken(session_->token);
  co_return *session_;
}

Task<CryptoState> Messenger::loadState() {
  auto self = shared_from_this();
  auto state = co_await options_.cryptoStore->load();
  if (!state) throw std::runtime_error(kNotSetUp);
  co_return std::move(*state);
}

// The relay learns of the device before anything is saved: when listing or
// registering fails, both records keep what they held and the new keys are
// dropped.
Task<SetupResult> Messenger::setupDevice() {
  auto self = shared_from_this();
  auto turn = co_await takeTurn();
  auto session = co_await ensureSession();
  auto existing = co_await options_.cryptoStore->load();
  auto devices = co_await options_.relay->devices().list();
  if (existing && !session.deviceId.empty()) {
    for (const auto& device : devices) {
      if (device.id == session.deviceId) co_return SetupResult{session.deviceId, false};
    }
  }

  CryptoState state = existing ? std::move(*existing) : newCryptoState();
  if (existing) renewCryptoState(state);
  auto prekeys = addPrekeyBatch(state, /*replace=*/true);

  DeviceRegistration registration;
  registration.name = options_.deviceName;
  registration.identityKey = state.identityPublic;
  registration.signedPreKey = state.signedPreKey.publicKey;
  registration.signedPreKeySig = state.signedPreKey.sig;
  registration.prekeys = std::move(prekeys);
  auto deviceId = co_await options_.relay->devices().registerDevice(std::move(registration));

  co_await options_.cryptoStore->save(state);
  session.deviceId = deviceId;
  session.deviceName = options_.deviceName;
  session_ = session;
  co_await options_.sessionStore->save(session);
  co_return SetupResult{deviceId, true};
}

// The public halves reach the relay before the secrets are saved; a failed
// upload leaves the record as it was.
Task<void> Messenger::ensurePrekeys() {
  auto self = shared_from_this();
  auto turn = co_await takeTurn();
  auto session = co_await ensureSession();
  auto state = co_await loadState();
  auto devices = co_await options_.relay->devices().list();
  const OwnDevice* own = nullptr;
  for (const auto& device : devices) {
    if (!session.deviceId.empty() && device.id == session.deviceId) own = &device;
  }
  if (own == nullptr || own->availablePrekeys >= kPrekeyLowWater) co_return;
  auto prekeys = addPrekeyBatch(state, /*replace=*/false);
  co_await options_.relay->devices().topUpPrekeys(session.deviceId, std::move(prekeys));
  co_await options_.cryptoStore->save(state);
}

void Messenger::startPolling(asio::any_io_executor executor,
                             std::function<void(std::vector<IncomingMessage>)> onMessages,
                             std::chrono::milliseconds interval) {
  if (pollTimer_) return;
  pollTimer_ = std::make_shared<asio::steady_timer>(executor);
  asio::co_spawn(executor, pollLoop(weak_from_this(), pollTimer_, interval, std::move(onMessages)),
                 asio::detached);
}

void Messenger::stopPolling() {
  if (!pollTimer_) return;
  pollTimer_->cancel();
  pollTimer_.reset();
}

// Holds the Messenger only weakly between ticks, so a dropped Messenger's
// timer ends at its next tick.
Task<void> Messenger::pollLoop(std::weak_ptr<Messenger> weak,
                               std::shared_ptr<asio::steady_timer> timer,
                               std::chrono::milliseconds interval,
                               std::function<void(std::vector<IncomingMessage>)> onMessages) {
  for (;;) {
    timer->expires_after(interval);
    asio::error_code stopped;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, stopped));
    auto self = weak.lock();
    if (stopped || !self || self->pollTimer_ != timer) co_return;
    if (self->polling_) continue;
    self->polling_ = true;
    asio::co_spawn(timer->get_executor(), self->timerPoll(onMessages), asio::detached);
  }
}

Task<void> Messenger::timerPoll(std::function<void(std::vector<IncomingMessage>)> onMessages) {
  auto self = shared_from_this();
  try {
    auto messages = co_await pollOnce();
    if (onMessages) onMessages(std::move(messages));
  } catch (const std::exception&) {
    // The next tick polls again.
  }
  polling_ = false;
}

}  // namespace vorna
