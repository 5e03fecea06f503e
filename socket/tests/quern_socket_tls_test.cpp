// TLS between two QuernSockets (and against plain peers) over real connections of every family,
// with certificates made for the run.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <thread>

#include "socket/tests/socket_test_support.h"
#include "socket/tests/tls_test_identity.h"

namespace quern::testing {
namespace {

// Records the TLS events too, and answers trust questions as told.
class TlsRecorder : public Recorder {
 public:
  static constexpr std::initializer_list<Op> kTls = {
      Op::DidAcceptNewSocket, Op::DidConnectToHost, Op::DidReadData,    Op::DidWriteData,
      Op::DidDisconnect,      Op::DidSecure,        Op::DidReceiveTrust};
  // A shorter list of operations makes a delegate that does not answer the trust question.
  explicit TlsRecorder(std::initializer_list<Op> ops = kTls) : Recorder(ops) {}

  // None keeps the completion handler for the test to call.
  void setTrustReply(std::optional<bool> reply) {
    std::lock_guard lock(mutex_);
    reply_ = reply;
  }
  // The getters return copies made under the lock, since the callbacks may write these fields on a
  // delegate queue meanwhile.
  QuernTrust trust() {
    std::lock_guard lock(mutex_);
    return trust_;
  }
  std::function<void(bool)> completion() {
    std::lock_guard lock(mutex_);
    return completion_;
  }

  void socketDidSecure(const QuernSocketPtr& sock) override {
    record(Event{Event::Secure, sock, nullptr, {}, 0, 0, {}, 0, {}});
  }
  void didReceiveTrust(const QuernSocketPtr& sock, const QuernTrust& trust,
                       std::function<void(bool)> completion) override {
    std::optional<bool> reply;
    {
      std::lock_guard lock(mutex_);
      trust_ = trust;
      completion_ = completion;
      reply = reply_;
    }
    // The event is recorded before the answer is given, so Trust comes ahead of whatever the
    // answer sets off. The lock is released by then, and the handler may be called freely.
    record(Event{Event::Trust, sock, nullptr, {}, 0, 0, {}, 0, {}});
    if (reply) completion(*reply);
  }

 private:
  std::mutex mutex_;
  // Peers are trusted unless a test says otherwise.
  std::optional<bool> reply_ = true;
  QuernTrust trust_;
  std::function<void(bool)> completion_;
};

// The test's authority is no system anchor: clients judge the server themselves.
TlsSettings clientSettings() {
  return {{kTlsManuallyEvaluateTrust, true}, {kTlsPeerName, std::string("localhost")}};
}

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  // The bytes repeat every 251, a prime, so pieces swapped or dropped at record or buffer
  // boundaries do not match.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 7 % 251);
  return out;
}

// A client QuernSocket connected to a server QuernSocket accepted by a listener.
class TlsTest : public FamilyTest {
 protected:
  void SetUp() override {
    FamilyTest::SetUp();
    // The base set-up may have skipped the test, and that does not end this function by itself;
    // going on would listen for a test that is not to run.
    if (IsSkipped()) return;
    listener_ = listen(GetParam(), dir_, serverEvents_);
    connectClient();
  }

  // A new client and server pair in place of the current one.
  void connectClient() {
    // The steps follow the connection: the client starts to connect, its Connect event is awaited,
    // and the server end is taken from the listener's Accept event. Both ends are still plain when
    // this returns.
    client_ = QuernSocket::make(clientEvents_, dispatch::makeSerialQueue("client delegate"));
    std::optional<QuernSocketError> error;
    const bool ok = GetParam() == Family::Unix
                        ? client_->connectToPath(dir_.path("listener.sock"), &error)
                        : client_->connectToAddress(listener_.address, &error);
    // The error is filled in only on failure, so it is tested before its text is used.
    ASSERT_TRUE(ok) << (error ? error->description : "");
    clientEvents_->next(Event::Connect, client_);
    server_ = serverEvents_->next(Event::Accept).child;
    ASSERT_TRUE(server_);
  }

  void secureBoth(const TlsSettings& client = clientSettings()) {
    // Both starts come before either wait, because a handshake needs the two ends; waiting for one
    // Secure event first would block.
    server_->startTLS(serverSettings());
    client_->startTLS(client);
    serverEvents_->next(Event::Secure, server_);
    clientEvents_->next(Event::Secure, client_);
  }

  void expectLine(const QuernSocketPtr& from, const QuernSocketPtr& to, TlsRecorder& toEvents,
                  const std::string& line) {
    // The read is queued before the write, and the text is compared whole, so this proves one
    // direction of an open connection.
    to->readDataToData(QuernSocket::LFData(), 5, 1);
    from->writeData(bytes(line), 5, 2);
    EXPECT_EQ(text(toEvents.next(Event::Read, to).data), line);
  }

  // The client closes with an error of the TLS domain, with `status` when given.
  void expectClientClosedInTls(std::optional<int> status = std::nullopt) {
    Event e = clientEvents_->next(Event::Disconnect, client_);
    // Later checks read the error's fields, so the helper stops here when the close came without
    // one.
    ASSERT_TRUE(e.error);
    EXPECT_EQ(e.error->domain, kSSLErrorDomain);
    if (status) {
      EXPECT_EQ(e.error->code, *status);
    }
  }

  // The two recorders stay the same when connectClient() makes a new pair; waits name the socket
  // so that events of an older pair are not mistaken for it.
  std::shared_ptr<TlsRecorder> serverEvents_ = std::make_shared<TlsRecorder>();
  std::shared_ptr<TlsRecorder> clientEvents_ = std::make_shared<TlsRecorder>();
  Listener listener_;
  QuernSocketPtr server_, client_;
};

TEST_P(TlsTest, HandshakeSecuresBothEndsAndDataFlowsBothWays) {
  EXPECT_FALSE(client_->isSecure());
  secureBoth();
  EXPECT_TRUE(server_->isSecure());
  EXPECT_TRUE(client_->isSecure());
  const QuernTrust trust = clientEvents_->trust();
  ASSERT_FALSE(trust.chain.empty());
  // The server's own certificate comes first in the chain.
  EXPECT_EQ(trust.chain.front(), serverIdentity().certificateDER);
  EXPECT_NE(trust.verifyResult, X509_V_OK);  // the authority is not in the system's store

  expectLine(client_, server_, *serverEvents_, "hello\n");
  expectLine(server_, client_, *clientEvents_, "world\n");
  server_->readDataWithTimeout(5, 3);
  client_->writeData(bytes("whatever is there"), 5, 4);
  EXPECT_EQ(text(serverEvents_->next(Event::Read, server_).data), "whatever is there");

  // A mebibyte each way at once: many records, more than a descriptor takes at a time.
  const std::string big = pattern(1 << 20);
  // Both reads are in place before either write, so the two directions are busy at the same time.
  // At no more than 16384 bytes of data a record, each needs at least 64 records.
  server_->readDataToLength(big.size(), 30, 5);
  client_->readDataToLength(big.size(), 30, 6);
  client_->writeData(bytes(big), 30, 7);
  server_->writeData(bytes(big), 30, 8);
  EXPECT_TRUE(text(serverEvents_->next(Event::Read, server_).data) == big);
  EXPECT_TRUE(text(clientEvents_->next(Event::Read, client_).data) == big);
}

TEST_P(TlsTest, OrderlyCloseReachesThePeerAsAClosedConnection) {
  secureBoth();
  // The read that is waiting must end with the ordinary remote-close error of the socket's own
  // domain, not with a TLS one.
  server_->readDataToLength(1, 5, 1);
  client_->disconnect();
  Event e = serverEvents_->next(Event::Disconnect, server_);
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->domain, kQuernSocketErrorDomain);
  EXPECT_EQ(e.error->code, kQuernSocketClosedError);
}

TEST_P(TlsTest, ReadsQueuedBeforeTheStartCompleteAsPlainData) {
  server_->readDataToData(QuernSocket::LFData(), 5, 1);
  server_->readDataToData(QuernSocket::LFData(), 5, 2);
  // The start takes its place behind the two reads, so the server must deliver both lines as plain
  // data before it begins the handshake.
  server_->startTLS(serverSettings());
  client_->writeData(bytes("one\ntwo\n"), 5, 1);
  // Likewise the client's start waits behind its write: the lines leave unencrypted and the
  // handshake bytes follow them.
  client_->startTLS(clientSettings());
  EXPECT_EQ(text(serverEvents_->next(Event::Read, server_).data), "one\n");
  EXPECT_EQ(text(serverEvents_->next(Event::Read, server_).data), "two\n");
  serverEvents_->next(Event::Secure, server_);
  clientEvents_->next(Event::Secure, client_);
  expectLine(client_, server_, *serverEvents_, "secret\n");
}

TEST_P(TlsTest, SecondStartIsIgnoredBeforeAndAfterTheHandshake) {
  // Honoured, this start would close the socket at once.
  const TlsSettings refused = {{"kCFStreamSSLLevel", std::string("any")}};
  server_->startTLS(serverSettings());
  client_->startTLS(clientSettings());
  // This second start arrives while the first may still be under way; the two further below come
  // after both ends are secure.
  client_->startTLS(refused);
  serverEvents_->next(Event::Secure, server_);
  clientEvents_->next(Event::Secure, client_);
  server_->startTLS(refused);
  client_->startTLS(refused);
  expectLine(client_, server_, *serverEvents_, "still\n");
  expectLine(server_, client_, *clientEvents_, "secure\n");
  // The Secure events of the one handshake were taken above, so one left over would mean that a
  // second had been reported.
  EXPECT_EQ(clientEvents_->count(Event::Secure) + serverEvents_->count(Event::Secure), 0u);
}

TEST_P(TlsTest, TheStartMarkerIsNoRequestToReportProgressOn) {
  server_->startTLS(serverSettings());  // waits at the marker for a client that says nothing
  std::int64_t tag = -1;
  std::uint64_t done = 1, total = 1;
  // Progress is reported as not a number, with tag and counts set to zero, just as when nothing is
  // queued.
  EXPECT_TRUE(std::isnan(server_->progressOfReadReturningTag(&tag, &done, &total)));
  EXPECT_EQ(tag, 0);
  EXPECT_EQ(done + total, 0u);
  EXPECT_TRUE(std::isnan(server_->progressOfWriteReturningTag(&tag, &done, &total)));
}

TEST_P(TlsTest, CipherSuiteNumbersAreTakenAsUnsigned16Bit) {
  // 0xC02B (ECDHE-ECDSA with AES-128-GCM) as the negative number its 16 bits make read signed.
  TlsSettings client = clientSettings();
  // 0xC02B is 49195; read as a signed 16-bit number it is 49195 - 65536 = -16341, and that must
  // still select the suite.
  client[kTlsCipherSuites] = std::vector<std::int64_t>{static_cast<std::int16_t>(0xC02B)};
  client[kTlsProtocolVersionMax] = std::int64_t{8};
  secureBoth(client);
  expectLine(client_, server_, *serverEvents_, "ecdsa\n");
}

TEST_P(TlsTest, CipherSuitesAllowNothingBeyondTheOnesNamed) {
  // 0xC02F needs a server with an RSA key; this one has none.
  TlsSettings client = clientSettings();
  // With this one suite named and no key at the server to fit it, the handshake has to fail;
  // success would mean that some other suite had been offered too.
  client[kTlsCipherSuites] = std::vector<std::int64_t>{0xC02F};
  client[kTlsProtocolVersionMax] = std::int64_t{8};
  server_->startTLS(serverSettings());
  client_->startTLS(client);
  expectClientClosedInTls();
  EXPECT_EQ(clientEvents_->count(Event::Secure), 0u);
}

TEST_P(TlsTest, UntrustedServerFailsWithoutManualEvaluation) {
  server_->startTLS(serverSettings());
  // Without the manual setting the delegate is not consulted, and the test's authority is unknown
  // to the system, so verification alone refuses the server.
  client_->startTLS({{kTlsPeerName, std::string("localhost")}});
  expectClientClosedInTls(kTlsCertChainInvalid);
  EXPECT_EQ(clientEvents_->count(Event::Secure), 0u);
}

// SSL_CERT_FILE stands in for the system's trust store: with the test's authority there, OpenSSL
// verifies the server on its own, the name asked for included.
TEST_P(TlsTest, DefaultVerificationChecksTheChainAndThePeerName) {
  struct TrustStore {
    explicit TrustStore(const std::string& path) {
      // The unnamed stream closes at the end of this statement, so the file is complete before the
      // variable points to it.
      std::ofstream(path, std::ios::binary) << text(serverIdentity().authority);
      ::setenv("SSL_CERT_FILE", path.c_str(), 1);
    }
    // The variable is removed even when a failed assertion leaves the test early, so later tests
    // in the process do not see this authority.
    ~TrustStore() { ::unsetenv("SSL_CERT_FILE"); }
  } store(dir_.path("authority.pem"));
  struct Case {
    std::string peerName;
    bool trusted;
  };
  // The first two names match the certificate. The third does not: its chain is good, yet the
  // client must close with the same status as for a bad chain.
  for (const Case& c :
       {Case{"localhost", true}, Case{"127.0.0.1", true}, Case{"elsewhere.example", false}}) {
    SCOPED_TRACE(c.peerName);
    server_->startTLS(serverSettings());
    client_->startTLS({{kTlsPeerName, c.peerName}});
    if (c.trusted) {
      clientEvents_->next(Event::Secure, client_);
      expectLine(client_, server_, *serverEvents_, "verified\n");
    } else {
      expectClientClosedInTls(kTlsCertChainInvalid);
    }
    // The next case needs a plain connection, and this one is by now either secure or closed.
    connectClient();
  }
}

TEST_P(TlsTest, ManualTrustNeedsTheDelegateToAnswerTheQuestion) {
  auto unasked = std::make_shared<TlsRecorder>(Recorder::kUsual);
  // The delegate is replaced before the start, so the new one is there when the manual setting
  // asks for a delegate that can answer.
  client_->synchronouslySetDelegate(unasked);
  server_->startTLS(serverSettings());
  client_->startTLS(clientSettings());
  // The close is reported to the delegate now in place, so the wait is on its recorder and not on
  // the fixture's.
  Event e = unasked->next(Event::Disconnect, client_);
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->code, kQuernSocketOtherError);
  EXPECT_EQ(e.error->description,
            "QuernSocketManuallyEvaluateTrust specified in tlsSettings, but delegate doesn't "
            "implement socket:shouldTrustPeer:");
}

TEST_P(TlsTest, TrustRefusedByTheDelegateCloses) {
  // The reply is set before the handshake, because the recorder answers inside the callback.
  clientEvents_->setTrustReply(false);
  server_->startTLS(serverSettings());
  client_->startTLS(clientSettings());
  expectClientClosedInTls(kTlsPeerBadCert);
  EXPECT_EQ(clientEvents_->count(Event::Secure), 0u);
}

TEST_P(TlsTest, OnlyTheFirstTrustReplyCounts) {
  // With no reply set, the handshake stays open at the question until the test calls the handler.
  clientEvents_->setTrustReply(std::nullopt);
  server_->startTLS(serverSettings());
  client_->startTLS(clientSettings());
  clientEvents_->next(Event::Trust, client_);
  const std::function<void(bool)> reply = clientEvents_->completion();
  // The handler is called from a foreign thread and must work from there too. The join puts this
  // answer before the second one.
  std::thread([reply] { reply(true); }).join();
  clientEvents_->next(Event::Secure, client_);
  reply(false);  // applied, it would close the client
  // A line in each direction shows that the late refusal changed nothing.
  expectLine(server_, client_, *clientEvents_, "trusted\n");
  expectLine(client_, server_, *serverEvents_, "still\n");
}

INSTANTIATE_TEST_SUITE_P(Families, TlsTest,
                         ::testing::Values(Family::IPv4, Family::IPv6, Family::Unix), familyName);

// A plain peer that sends a line and its first TLS flight in one piece, so that the server's
// plain read takes the start of the handshake into the read-ahead buffer.
TEST(TlsReadAheadTest, FirstTlsBytesReadWithPlainDataFeedTheHandshake) {
  // The peer's OpenSSL writes with write(): a failed handshake must fail the test, not end it.
  std::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  auto events = std::make_shared<TlsRecorder>();
  Listener listener = listen(Family::IPv4, dir, events);
  const int peer = rawConnect(listener.address);
  ASSERT_GE(peer, 0);
  QuernSocketPtr server = events->next(Event::Accept).child;
  ASSERT_TRUE(server);

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                            &SSL_CTX_free);
  std::unique_ptr<SSL, decltype(&SSL_free)> client(SSL_new(context.get()), &SSL_free);
  BIO* hello = BIO_new(BIO_s_mem());
  // The SSL object takes over both memory buffers and frees them, so hello is only borrowed from
  // here on.
  SSL_set_bio(client.get(), BIO_new(BIO_s_mem()), hello);
  ASSERT_EQ(SSL_connect(client.get()), -1);  // the hello is out; the server's answer is not in
  Bytes first = bytes("plain\n");
  const std::size_t helloStart = first.size();
  // The hello is placed right behind the 6 bytes of "plain\n", with the room taken from the number
  // of bytes waiting in the buffer.
  first.resize(helloStart + BIO_ctrl_pending(hello));
  BIO_read(hello, first.data() + helloStart, static_cast<int>(first.size() - helloStart));
  rawSend(peer, text(first));

  server->readDataToData(QuernSocket::LFData(), 5, 1);
  EXPECT_EQ(text(events->next(Event::Read, server).data), "plain\n");
  // The hello has already left the descriptor with the plain read, so the handshake can begin only
  // if the server feeds it from its buffer.
  server->startTLS(serverSettings());
  server->readDataToData(QuernSocket::LFData(), 5, 2);
  // This replaces and frees the memory buffers, so hello must not be used after it. The handshake
  // state is kept and the hello is not sent again.
  SSL_set_fd(client.get(), peer);  // the rest of the handshake over the descriptor, blocking
  int connected = 0;
  // The call blocks until the server answers, so it has a thread of its own while this one waits
  // for the server's events.
  std::thread peerThread([&] {
    connected = SSL_connect(client.get());
    // Seven is the length of the text without its closing zero byte.
    if (connected == 1) SSL_write(client.get(), "secret\n", 7);
  });
  events->next(Event::Secure, server);
  EXPECT_EQ(text(events->next(Event::Read, server).data), "secret\n");
  ::shutdown(peer, SHUT_RDWR);  // a peer still waiting for the handshake gives up
  peerThread.join();
  // The thread wrote this value; it is read after the join, so no lock is needed.
  EXPECT_EQ(connected, 1);
  ::close(peer);
}

TEST(TlsPeerTest, PeerClosingDuringTheHandshakeClosesWithAbort) {
  TempDir dir;
  AcceptedPair pair;
  acceptPlainPeer(pair, Family::IPv4, dir);
  // The accepted end takes the client's role here, so it speaks first and the peer can wait for
  // its opening byte.
  pair.socket->startTLS(clientSettings());
  EXPECT_EQ(rawReceive(pair.peer, 1), "\x16");  // a handshake record
  ::close(pair.peer);
  // The number is no longer open and may be given out again, so the pair must not keep it.
  pair.peer = -1;
  Event e = pair.listener.delegate->next(Event::Disconnect, pair.socket);
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->domain, kSSLErrorDomain);
  EXPECT_EQ(e.error->code, kTlsClosedAbort);
}

struct SettingsCase {
  TlsSettings settings;
  std::string text;
};

// The list joins generated cases, where a refused key or a value of the wrong type yields a text
// built from the key, with single ones for values of the right type that cannot be applied.
std::vector<SettingsCase> settingsCases() {
  std::vector<SettingsCase> cases;
  for (const char* key : kTlsRefusedKeys)
    cases.push_back({{{key, true}}, std::string("Security option unavailable - ") + key});
  for (auto [key, value] : std::initializer_list<std::pair<const char*, TlsSettingValue>>{
           {kTlsPeerName, TlsBytes{'a'}},
           {kTlsCertificates, TlsBytes{}},
           {kTlsPeerID, std::string("id")},
           {kTlsProtocolVersionMin, std::string("8")},
           {kTlsProtocolVersionMax, TlsBytes{8}},
           {kTlsFalseStart, std::string("yes")},
           {kTlsSendOneByteRecord, std::vector<std::int64_t>{1}},
           {kTlsCipherSuites, TlsBytes{0xC0, 0x2B}},
           {kTlsDiffieHellmanParameters, std::string("parameters")}})
    cases.push_back({{{key, value}}, std::string("Invalid value for ") + key + "."});
  // The two settings are acceptable alone; it is their combination that is refused.
  cases.push_back({{{kTlsIsServer, true}, {kTlsManuallyEvaluateTrust, true}},
                   "Manual trust validation is not supported for server sockets"});
  cases.push_back(
      {{{kTlsCertificates, std::vector<TlsBytes>{bytes("no certificate"), bytes("no key")}}},
       "Error in SSLSetCertificate"});
  // The key of another identity does not match the certificate.
  cases.push_back({{{kTlsCertificates, std::vector<TlsBytes>{serverIdentity().certificate,
                                                             signedServerIdentity().key}}},
                   "Error in SSLSetCertificate"});
  cases.push_back(
      {{{kTlsProtocolVersionMin, std::int64_t{2}}}, "Error in SSLSetProtocolVersionMin"});
  cases.push_back(
      {{{kTlsProtocolVersionMax, std::int64_t{9}}}, "Error in SSLSetProtocolVersionMax"});
  // The first suite is a usable one, so this shows that a single unknown number refuses the whole
  // list.
  cases.push_back({{{kTlsCipherSuites, std::vector<std::int64_t>{0xC02B, 0xFFFF}}},
                   "Error in SSLSetEnabledCiphers"});
  cases.push_back(
      {{{kTlsDiffieHellmanParameters, TlsBytes{1, 2, 3}}}, "Error in SSLSetDiffieHellmanParams"});
  // The settings are applied before refused keys are looked for.
  cases.push_back({{{kTlsPeerID, std::string("id")}, {"kCFStreamSSLLevel", true}},
                   "Invalid value for QuernSocketSSLPeerID."});
  return cases;
}

TEST(TlsSettingsTest, BadSettingsCloseWithTheirTextBeforeAnyHandshakeByte) {
  for (const SettingsCase& c : settingsCases()) {
    SCOPED_TRACE(c.text);
    // Each case ends with its socket closed, so the next one starts with a new listener and
    // connection.
    TempDir dir;
    AcceptedPair pair;
    acceptPlainPeer(pair, Family::IPv4, dir);
    pair.socket->startTLS(c.settings);
    Event e = pair.listener.delegate->next(Event::Disconnect, pair.socket);
    ASSERT_TRUE(e.error);
    // Bad settings are reported in the socket's own error domain, unlike a failed handshake, which
    // uses the TLS domain.
    EXPECT_EQ(e.error->domain, kQuernSocketErrorDomain);
    EXPECT_EQ(e.error->code, kQuernSocketOtherError);
    EXPECT_EQ(e.error->description, c.text);
    // The peer must see the connection end without a byte before it, which shows that the settings
    // were judged before the handshake began.
    EXPECT_EQ(rawReceive(pair.peer, 1), "");
  }
}

}  // namespace
}  // namespace quern::testing
