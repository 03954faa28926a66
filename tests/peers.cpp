// Support for the chat, handshake and relay tests.
#include "peers.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "crypt/rsa.h"
#include "crypt/seal.h"
#include "utils/ansi.h"
#include "utils/no_destructor.h"
#include "utils/text.h"

namespace velto::testing {

namespace {

// Builds the screen text that tests expect from a velto client or host, plays a client's side of
// the key exchange by hand, and relays one connection while recording it. The text builders share
// one colour choice, made from the name in the opened text. The sealing helpers let a test run the
// same steps in sealed and plain mode. Proxy works on its own thread, and its records are shared
// with the test under a lock.
const utils::NoDestructor<std::vector<std::string>> colours(std::vector<std::string>{
    std::string(utils::kBrightGreen), std::string(utils::kBrightBlue),
    std::string(utils::kBrightMagenta), std::string(utils::kBrightCyan)});

// The value of `erased` is the number of rows to wipe: a value of 2 puts the line-up and erase
// pair in front of the message twice. Client and host differ only in the closing colour passed as
// `end`.
std::string redraw(std::string_view message, Erased erased, std::string_view end) {
  std::string text;
  for (int row = 0; row < static_cast<int>(erased); ++row) {
    text += std::string(utils::kPreviousLine) + std::string(utils::kEraseToEnd);
  }
  return text + std::string(utils::kWhite) + std::string(message) + "\n" +
         std::string(utils::kDownTwo) + std::string(end);
}

// The name the display colours a shown text by: before the first ">", or
// the whole shown text with its added newline.
std::string nameOf(std::string_view opened) {
  // "bob> hi" gives "bob", while "hello" gives "hello\n". The newline matters, since the name is
  // what the colour is picked from.
  std::string shown = std::string(opened) + "\n";
  size_t mark = shown.find('>');
  return mark == std::string::npos ? shown : shown.substr(0, mark);
}

std::string shown(std::string_view opened, bool sealed, std::optional<std::string_view> screenText,
                  std::string_view entryColour) {
  // `screenText` replaces only the visible words; the colour below still comes from `opened`.
  std::string text(screenText.value_or(opened));
  // The opening's reports come first, then the entry in one write.
  return std::string(sealed ? kSealColours : "") + std::string(utils::kUpOne) +
         std::string(utils::kFirstColumn) + std::string(utils::kEraseLine) +
         std::string(entryColour) + ColourOf(nameOf(opened)) + text + "\n" +
         std::string(utils::kResetColour);
}

// RSA-OAEP-SHA256 decryption that fails softly: a test must never end its
// own process the way velto's fatal reports do.
std::optional<std::string> oaepDecrypt(const crypt::Key& key, std::string_view block) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
  // Padding, OAEP digest and MGF1 digest must all match those used to encrypt, or the block does
  // not decrypt.
  if (!context || EVP_PKEY_decrypt_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha256()) <= 0) {
    return std::nullopt;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(block.data());
  size_t length = 0;
  // With no output buffer this call only asks how much room is needed, which can be more than the
  // message fills.
  if (EVP_PKEY_decrypt(context.get(), nullptr, &length, in, block.size()) <= 0) {
    return std::nullopt;
  }
  std::string out(length, '\0');
  if (EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length, in,
                       block.size()) <= 0) {
    return std::nullopt;
  }
  // The second call has set `length` to the real size, so the unused zero bytes are cut off here;
  // left in, they would become part of the password.
  out.resize(length);
  return out;
}

}  // namespace

std::string ColourOf(std::string_view name) {
  return utils::GetRandomString(*colours, name);
}

std::string ClientShown(std::string_view opened, bool sealed,
                        std::optional<std::string_view> screenText) {
  return shown(opened, sealed, screenText, utils::kBrightCyan);
}

std::string HostShown(std::string_view opened, bool sealed,
                      std::optional<std::string_view> screenText) {
  return shown(opened, sealed, screenText, "");
}

std::string ShownText(std::string_view opened) {
  return ColourOf(nameOf(opened)) + std::string(opened) + "\n" + std::string(utils::kResetColour);
}

std::string ClientRedraw(std::string_view message, Erased erased) {
  return redraw(message, erased, utils::kResetColour);
}

std::string HostRedraw(std::string_view message, Erased erased) {
  return redraw(message, erased, utils::kWhite);
}

// Each search starts after the previous match, so parts cannot overlap: "aba" holds "ab" but not
// "ab" followed by "ba". An empty list is held by any text.
bool HoldsInOrder(std::string_view text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const std::string& part : parts) {
    at = text.find(part, at);
    if (at == std::string_view::npos) return false;
    at += part.size();
  }
  return true;
}

std::string RegexQuote(std::string_view text) {
  static const std::string specials = R"(\^$.|?*+()[]{}-/)";
  std::string quoted;
  for (char c : text) {
    if (specials.find(c) != std::string::npos) quoted += '\\';
    quoted += c;
  }
  return quoted;
}

// The pattern must cover the whole text, unlike in WaitErrMatch, where a match anywhere is enough.
bool Matches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

bool WaitOutCount(const Process& process, std::string_view needle, size_t count,
                  std::chrono::milliseconds timeout) {
  // Counts the whole output so far, so text printed before the call counts as well, and more than
  // `count` also passes.
  return PollUntil([&] { return Count(process.Out(), needle) >= count; }, timeout);
}

bool WaitErrCount(const Process& process, std::string_view needle, size_t count,
                  std::chrono::milliseconds timeout) {
  return PollUntil([&] { return Count(process.Err(), needle) >= count; }, timeout);
}

bool WaitErrMatch(const Process& process, const std::string& pattern,
                  std::chrono::milliseconds timeout) {
  // Compiled once here, not at every poll.
  std::regex expression(pattern);
  return PollUntil([&] { return std::regex_search(process.Err(), expression); }, timeout);
}

void SyncRelays(Process& host, const std::vector<const RawConn*>& peers) {
  SyncRelays([&host](std::string_view keys) { host.Write(keys); }, peers);
}

void SyncRelays(const std::function<void(std::string_view keys)>& type,
                const std::vector<const RawConn*>& peers) {
  // Types a line again and again until each peer has received something, since a peer may miss the
  // early ones. A single silent peer costs up to 40 reads of 300 ms, about 12 seconds, before the
  // test is marked failed. With no peers nothing is typed.
  std::vector<bool> heard(peers.size(), false);
  auto everyone = [&] { return std::all_of(heard.begin(), heard.end(), [](bool b) { return b; }); };
  for (int attempt = 0; attempt < 40 && !everyone(); ++attempt) {
    type("sync\n");
    for (size_t i = 0; i < peers.size(); ++i) {
      if (heard[i]) continue;
      auto got = peers[i]->ReadOnce(300ms);
      // An empty read is no sign of the host, so it does not count as heard.
      heard[i] = got && !got->empty();
    }
  }
  EXPECT_TRUE(everyone()) << "some peer never heard the host";
  // Later copies of the host's line may still be on their way.
  for (const RawConn* peer : peers) {
    // Reads until a 400 ms stretch brings nothing, so that the test's next read does not start
    // with a leftover sync line.
    while (!peer->ReadFor(400ms).empty()) {
    }
  }
}

int LocalPort(const RawConn& conn) {
  // Large enough for either address family, and zeroed, so a failed getsockname gives port 0.
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(conn.Fd(), reinterpret_cast<sockaddr*>(&address), &length);
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
}

// Ports 7001 and 7002 with slow "0" give -l -p 7001 7002 -s 0, then `extra`, all passed through
// VeltoArgs.
std::vector<std::string> HostArgs(const std::vector<int>& ports, const std::string& slow,
                                  const std::vector<std::string>& extra) {
  std::vector<std::string> args{"-l", "-p"};
  for (int port : ports) args.push_back(std::to_string(port));
  args.insert(args.end(), {"-s", slow});
  args.insert(args.end(), extra.begin(), extra.end());
  return VeltoArgs(args);
}

// Four messages in strict turn: the public key goes out, the password comes back encrypted under
// it, the password goes out sealed with itself, and the verdict comes back sealed with it. Silence
// or a closed connection gives nullopt without marking the test failed, so a test can expect a
// refusal; only a block that does not decrypt is recorded as a failure.
std::optional<Handshake> ClientHandshake(const RawConn& conn, std::chrono::milliseconds timeout) {
  crypt::Key key = crypt::GenKeys().value;
  if (!conn.Write(crypt::MarshalPublicKey(key).value)) return std::nullopt;
  auto block = conn.ReadOnce(timeout, 512);
  if (!block || block->empty()) return std::nullopt;
  auto password = oaepDecrypt(key, *block);
  if (!password) {
    ADD_FAILURE() << "message 2 does not decrypt under the key sent (" << block->size()
                  << " bytes)";
    return std::nullopt;
  }
  // Using the password as both text and key shows the host that its block was decrypted.
  if (!conn.Write(crypt::EncryptAES(*password, *password).value)) return std::nullopt;
  auto verdict = conn.ReadOnce(timeout, 512);
  if (!verdict || verdict->empty()) return std::nullopt;
  return Handshake{*block, *password, Open(*verdict, *password)};
}

std::string Seal(std::string_view text, std::string_view password) {
  return crypt::EncryptAES(text, password).value;
}

std::string Open(std::string_view sealed, std::string_view password) {
  auto [text, passed, err] = crypt::DecryptAES(sealed, password);
  // Marks the test as failed but lets it run on, and the caller still gets the returned text.
  if (err) ADD_FAILURE() << "cannot open \"" << sealed << "\": " << err.Message();
  return text;
}

// Cuts after each run of "=", so "YQ==Yg==" gives "YQ==" and "Yg==". This relies on every sealed
// text ending in padding; one without it would stay joined to the next. An empty stream gives an
// empty list.
std::vector<std::string> SplitSealed(std::string_view stream) {
  std::vector<std::string> texts;
  size_t start = 0;
  for (size_t at = 0; at < stream.size(); ++at) {
    bool last = at + 1 == stream.size();
    if (stream[at] == '=' && (last || stream[at + 1] != '=')) {
      texts.emplace_back(stream.substr(start, at + 1 - start));
      start = at + 1;
    }
  }
  if (start != stream.size()) {
    ADD_FAILURE() << "sealed stream does not end in \"=\": " << stream.substr(start);
    // The unfinished tail is kept, so the caller can still see all that arrived.
    texts.emplace_back(stream.substr(start));
  }
  return texts;
}

// Looks at the characters alone, not at the length or the place of the padding. Empty text does
// not pass.
bool IsBase64(std::string_view text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  return !text.empty() && text.find_first_not_of(alphabet) == std::string_view::npos;
}

// The same `sealed` flag must go to ModeArgs, Wire, Unwire and ModeColours within a test, as
// sealed mode uses kPassword for both the arguments and the data.
std::vector<std::string> ModeArgs(bool sealed) {
  if (sealed) return {"-e", std::string(kPassword)};
  return {"-d"};
}

std::string Wire(std::string_view message, bool sealed) {
  return sealed ? Seal(message, kPassword) : std::string(message);
}

std::string Unwire(std::string_view data, bool sealed) {
  return sealed ? Open(data, kPassword) : std::string(data);
}

std::string_view ModeColours(bool sealed) {
  return sealed ? "" : kPrintColours;
}

Proxy::Proxy(int listenPort, int targetPort) : listener_(listenPort) {
  // Started in the body, when all members are built, because run() uses them at once.
  runner_ = std::thread(&Proxy::run, this, targetPort);
}

Proxy::~Proxy() {
  stop_ = true;
  // A std::thread destroyed while joinable ends the program. The wait is short once run() is
  // looping, as it looks at `stop_` after at most 100 ms in accept or 50 ms in poll.
  runner_.join();
}

void Proxy::run(int targetPort) {
  while (!stop_ && !client_) client_ = listener_.Accept(100ms);
  if (stop_) return;
  // The host is dialled only once a client has come, so it sees no connection before then. One
  // client is served per Proxy.
  host_ = RawConn::Dial(targetPort);
  if (!host_) return;
  pollfd ends[2] = {{client_.Fd(), POLLIN, 0}, {host_.Fd(), POLLIN, 0}};
  bool open[2] = {true, true};
  while (!stop_ && (open[0] || open[1])) {
    // poll skips negative descriptors and clears their revents. Without this a finished side would
    // be reported ready on every pass and the loop would spin.
    ends[0].fd = open[0] ? client_.Fd() : -1;
    ends[1].fd = open[1] ? host_.Fd() : -1;
    if (::poll(ends, 2, 50) <= 0) continue;
    for (int side = 0; side < 2; ++side) {
      if (ends[side].revents == 0) continue;
      const RawConn& from = side == 0 ? client_ : host_;
      const RawConn& to = side == 0 ? host_ : client_;
      // No value means nothing was read, while an empty chunk means that side has finished
      // sending. The other direction keeps flowing until it ends too.
      auto chunk = from.ReadOnce(0ms);
      if (!chunk) continue;
      if (chunk->empty()) {
        // Pass the end on, so each velto sees its peer leave.
        to.ShutdownWrite();
        open[side] = false;
        continue;
      }
      {
        // Recorded before it is passed on, so when the receiver reacts to a chunk the record
        // already holds it. The lock is released before the write, so a slow receiver does not
        // block the test's readers.
        std::lock_guard<std::mutex> hold(lock_);
        (side == 0 ? toHost_ : toClient_).push_back(*chunk);
      }
      to.Write(*chunk);
    }
  }
}

std::vector<std::string> Proxy::ToHost() const {
  // Returns a copy made under the lock, as run() may append at any moment.
  std::lock_guard<std::mutex> hold(lock_);
  return toHost_;
}

std::vector<std::string> Proxy::ToClient() const {
  std::lock_guard<std::mutex> hold(lock_);
  return toClient_;
}

// `record` is one of the two guarded vectors, passed by reference and read only under the lock,
// which is free between polls so run() can append. The count is of chunks as read, and TCP may
// join or split messages, so it need not equal the number of messages sent.
bool Proxy::waitFor(const std::vector<std::string>& record, size_t count,
                    std::chrono::milliseconds timeout) const {
  return PollUntil(
      [&] {
        std::lock_guard<std::mutex> hold(lock_);
        return record.size() >= count;
      },
      timeout);
}

bool Proxy::WaitToHost(size_t count, std::chrono::milliseconds timeout) const {
  return waitFor(toHost_, count, timeout);
}

bool Proxy::WaitToClient(size_t count, std::chrono::milliseconds timeout) const {
  return waitFor(toClient_, count, timeout);
}

}  // namespace velto::testing
