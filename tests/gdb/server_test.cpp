// The stub over real loopback sockets against the fake target: acks, errors, registers, memory,
// breakpoints, watchpoints, Ctrl-C, monitor commands and how a session ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "fake_target.hpp"
#include "gdb/description.hpp"
#include "gdb/server.hpp"

namespace rm46::gdb {
namespace {

using test::FakeTarget;

// The caller owns the returned descriptor. A refused connection closes its socket and gives -1,
// which later tests use to show that the port has been freed.
int connectTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A minimal debugger on one blocking socket. It reads byte by byte and keeps no buffer, so
// whatever a call does not consume (an ack, a second reply) stays in the socket for the next call.
class Client {
 public:
  explicit Client(uint16_t port) : fd_(connectTo(port)) {
    EXPECT_GE(fd_, 0) << "connect to " << port;
    const int one = 1;  // each small write goes out at once, as the debugger sends them
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Client() { close(); }
  // May be called twice: the descriptor becomes -1, so the destructor cannot close a number that
  // the server, in the same process, has since been given.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // MSG_NOSIGNAL turns a write to a closed connection into a failed assertion instead of a SIGPIPE
  // that would end the whole test program. A short write fails as well.
  void send(std::string_view raw) { ASSERT_EQ(::send(fd_, raw.data(), raw.size(), MSG_NOSIGNAL), ssize_t(raw.size())); }
  // The next byte: -1 after timeoutMs without one, -2 at the end of the stream.
  int byte(int timeoutMs = 3000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return -1;
    uint8_t b;
    // Both an orderly close (0) and a reset (-1) count as the end of the stream.
    return ::recv(fd_, &b, 1, 0) == 1 ? b : -2;
  }
  // The next packet's payload, its checksum checked; "<none>" when none came.
  std::string packet() {
    int b;
    // Skips everything ahead of the '$', acks included. A test that cares about the '+' or '-'
    // must therefore read it with byte() first.
    while ((b = byte()) != '$')
      if (b < 0) return "<none>";
    std::string body;
    while ((b = byte()) != '#') {
      if (b < 0) return "<none>";
      body.push_back(static_cast<char>(b));
    }
    // Inside braces the two reads happen left to right, so the digits keep their order on the
    // wire; as arguments in parentheses they could be swapped.
    const std::string sum{static_cast<char>(byte()), static_cast<char>(byte())};
    // frame() yields '$', the body, '#' and two digits, so the digits start at size + 2: for "OK"
    // that is index 4 of "$OK#9a".
    EXPECT_EQ(frame(body).substr(body.size() + 2), sum) << body;
    return body;
  }
  // One request and its reply, with the acks of ack mode.
  std::string ask(const std::string& payload) {
    send(frame(payload));
    if (ack) {
      EXPECT_EQ(byte(), '+') << payload;
    }
    std::string r = packet();
    if (ack) send("+");
    return r;
  }
  // Changed by the test, not by ask(): the reply to QStartNoAckMode is itself still acked, so it
  // goes false only after that exchange.
  bool ack = true;

 private:
  int fd_;
};

// Runs serve() on its own thread while the test body plays the debugger. The test may touch the
// target directly only when the server is not running it: before a run, after a stop reply, or
// after finish().
struct Harness {
  // `program` is loaded at 0 before the server starts; without `wait` the target runs at once.
  explicit Harness(size_t maxPacket = kMaxPacket, const std::vector<uint32_t>& program = {}, bool wait = true,
                   ServerOptions o = {}) {
    target.load(0, program);
    o.maxPacket = maxPacket;
    // Called on the server's thread while the test may be in logText(), hence the mutex. Each
    // message ends in one newline, so a test can count messages.
    o.log = [this](std::string_view m) {
      std::lock_guard<std::mutex> l(mutex);
      log += std::string(m) + "\n";
    };
    server = std::make_unique<Server>(target, o);
    port = server->port();
    thread = std::thread([this, wait] {
      // The session is stored before the flag is raised, so whoever sees `ended` true knows that
      // the result is there.
      session = server->serve(wait);
      ended = true;
    });
  }
  // The client goes first: its closed socket is what makes serve() return when a test leaves
  // early. Joining before that could wait for ever.
  ~Harness() {
    client.reset();
    if (thread.joinable()) thread.join();
  }
  Client& connect() {
    client = std::make_unique<Client>(port);
    return *client;
  }
  // Blocks until serve() returns, so the test must have ended the session by then. Call it once,
  // as a second join would throw; the destructor checks joinable() for that reason. After the
  // join, the target's fields can be read without a race.
  Session finish() {
    thread.join();
    return *session;
  }
  std::string logText() {
    std::lock_guard<std::mutex> l(mutex);
    return log;
  }

  // The target, mutex and log are declared ahead of the server and so destroyed after it: the
  // server works on the target, and its log callback uses the other two.
  FakeTarget target;
  std::mutex mutex;
  std::string log;
  std::unique_ptr<Server> server;
  uint16_t port = 0;
  std::thread thread;
  std::optional<Session> session;
  std::atomic<bool> ended{false};
  std::unique_ptr<Client> client;
};

std::string hexOf(std::string_view s) { return bytesToHex(s); }
bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

TEST(GdbServer, AcksUntilNoAckModeAndResendsOnNack) {
  Harness h;
  Client& c = h.connect();
  const std::string sup = c.ask("qSupported:multiprocess+;swbreak+;hwbreak+");
  EXPECT_TRUE(has(sup, "PacketSize=1000")) << sup;  // 4096, in hex as the protocol has it
  EXPECT_TRUE(has(sup, "qXfer:features:read+")) << sup;
  // Sent by hand because ask() would ack the reply, and here the reply must be refused with '-'
  // first.
  c.send(frame("?"));
  EXPECT_EQ(c.byte(), '+');
  const std::string first = c.packet();
  c.send("-");
  EXPECT_EQ(c.packet(), first);
  c.send("+");
  EXPECT_EQ(c.ask("QStartNoAckMode"), "OK");
  c.ack = false;
  c.send(frame("?"));
  EXPECT_EQ(c.byte(), '$');  // no '+' in front any more
}

TEST(GdbServer, BadChecksumIsNackedOrAnsweredWithAnError) {
  Harness h;
  Client& c = h.connect();
  // '?' is 0x3f, so the right checksum would be 3f.
  c.send("$?#00");
  EXPECT_EQ(c.byte(), '-');
  EXPECT_EQ(c.ask("QStartNoAckMode"), "OK");
  c.ack = false;
  // Without acks there is no '-' to ask for a resend, so the same damage now has to come back as
  // an error reply.
  c.send("$?#00");
  EXPECT_EQ(c.packet(), "E01");
  EXPECT_TRUE(has(h.logText(), "bad checksum")) << h.logText();
  EXPECT_TRUE(c.ask("?").starts_with("T05"));
}

TEST(GdbServer, TooLongPacketIsAnsweredWithAnErrorAndTheStreamGoesOn) {
  Harness h(256);
  Client& c = h.connect();
  EXPECT_TRUE(has(c.ask("qSupported"), "PacketSize=100"));
  // 0x800 bytes are 4096 digits, so the request is well formed apart from its length: 13 + 4096
  // characters against a limit of 256. ask() also checks that it is acked with '+', not refused
  // with '-'.
  EXPECT_EQ(c.ask("M8000000,800:" + std::string(4096, '0')), "E01");
  EXPECT_TRUE(has(h.logText(), "too long")) << h.logText();
  EXPECT_EQ(c.ask("m8000000,2"), "0000");
}

TEST(GdbServer, MalformedAndUnknownPackets) {
  Harness h;
  Client& c = h.connect();
  // E01 answers what does not parse: bad digits, missing fields, an address over 32 bits, or data
  // that does not match its length. E02 is register 0x22 = 34, one past fpscr at 33. E04 is a
  // point the target refuses: breakpoint kind 7, or a watchpoint outside RAM. An empty reply means
  // the packet is not supported.
  const std::pair<std::string, std::string> cases[] = {
      {"mzz,4", "E01"},        {"m8000000", "E01"},     {"m100000000,4", "E01"},
      {"p22", "E02"},          {"pxyz", "E01"},         {"P0=12", "E01"},
      {"P0=zz000000", "E01"},  {"G00", "E01"},          {"M8000000,2:00", "E01"},
      {"M8000000,1:zz", "E01"}, {"X8000000,1:", "E01"}, {"Z9,0,4", "E01"},
      {"Z0,10", "E01"},        {"Z0,10,7", "E04"},      {"Z2,0,4", "E04"},
      {"vCont;x", "E01"},      {"Cxx", "E01"},
      {"vMustReplyEmpty", ""}, {"jfoo", ""},            {"qFooBar", ""},
      {"", ""},
  };
  for (const auto& [req, want] : cases) EXPECT_EQ(c.ask(req), want) << req;
  EXPECT_TRUE(c.ask("?").starts_with("T05"));  // still serving
}

TEST(GdbServer, RandomBytesNeitherCrashNorStopTheServer) {
  Harness h(256);
  Client& c = h.connect();
  EXPECT_EQ(c.ask("QStartNoAckMode"), "OK");
  c.ack = false;
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 rng(12);
  std::string noise(1 << 16, '\0');
  for (char& b : noise) {
    // Mostly framing characters and hex digits, so that packets start, end and check out now and then.
    const char alphabet[] = "$#$#0123456789abcdefmMgGpPXZz,:;}*qv";
    // Three bytes in four come from the alphabet, the rest are any value, Ctrl-C included. The -1
    // leaves out the string's terminating NUL.
    b = rng() % 4 ? alphabet[rng() % (sizeof alphabet - 1)] : static_cast<char>(rng());
  }
  c.send(noise);
  c.send("#00");  // end whatever packet the noise left open
  c.send(frame("?") + frame("qC"));
  // Replies to the noise come first; the last two are ours.
  std::vector<std::string> replies;
  // The number of replies to the noise is not known, so the reply to qC serves as the end marker
  // and the one just before it must answer '?'.
  for (std::string r; (r = c.packet()) != "QC1";) {
    ASSERT_NE(r, "<none>") << "no reply to qC after " << replies.size() << " replies";
    replies.push_back(r);
  }
  ASSERT_FALSE(replies.empty());
  EXPECT_TRUE(replies.back().starts_with("T")) << replies.back();
}

TEST(GdbServer, RegistersRoundTripThroughPAndG) {
  Harness h;
  Client& c = h.connect();
  EXPECT_EQ(c.ask("P3=78563412"), "OK");
  // Register numbers are hex: r0 to r15 are 0 to f, cpsr is 10 and d0 is 11, so d5 is 0x11 + 5 =
  // 16 and fpscr is 21.
  EXPECT_EQ(c.ask("P16=0000000000000a40"), "OK");  // d5 = 3.25
  EXPECT_EQ(c.ask("P10=1f000060"), "OK");          // cpsr
  EXPECT_EQ(c.ask("P21=00000003"), "OK");          // fpscr
  EXPECT_EQ(c.ask("p3"), "78563412");
  EXPECT_EQ(c.ask("p16"), "0000000000000a40");
  EXPECT_EQ(c.ask("p10"), "1f000060");
  EXPECT_EQ(c.ask("p21"), "00000003");
  const std::string g = c.ask("g");
  // 17 words (r0-r15, cpsr), 16 doublewords, fpscr.
  ASSERT_EQ(g.size(), 2u * (17 * 4 + 16 * 8 + 4));
  // Offsets count hex digits: 8 for a word, 16 for a doubleword. r3 starts at 24, cpsr at 128 and
  // d5 at 17 * 8 + 5 * 16 = 216.
  EXPECT_EQ(g.substr(3 * 8, 8), "78563412");
  EXPECT_EQ(g.substr(16 * 8, 8), "1f000060");
  EXPECT_EQ(g.substr(17 * 8 + 5 * 16, 16), "0000000000000a40");
  EXPECT_EQ(g.substr(17 * 8 + 16 * 16, 8), "00000003");
  // G with every register its own value.
  std::string all;
  // Every byte of register r gets the value r (r12 becomes 0x0C0C0C0C), so a register stored in
  // the wrong place or with the wrong width shows up.
  for (unsigned r = 0; r < kRegCount; ++r) all += littleEndianHex(0x0101010101010101ull * r, regBytes(r));
  EXPECT_EQ(c.ask("G" + all), "OK");
  EXPECT_EQ(c.ask("g"), all);
  c.close();
  h.finish();
  EXPECT_EQ(h.target.r[12], 0x0C0C0C0Cu);
  EXPECT_EQ(h.target.d[15], 0x2020202020202020ull);  // register 32
  EXPECT_EQ(h.target.fpscr, 0x21212121u);
}

TEST(GdbServer, MemoryRoundTripsThroughMAndBinaryX) {
  Harness h;
  Client& c = h.connect();
  EXPECT_EQ(c.ask("M8000100,4:deadbeef"), "OK");
  EXPECT_EQ(c.ask("m8000100,4"), "deadbeef");
  const std::string data("\x23\x24\x7d\x2a\x00\xff\x03", 7);  // '#', '$', '}', '*', NUL, 0xff, Ctrl-C
  // The 7 counts bytes after unescaping; four of them need an escape, so 11 are sent.
  EXPECT_EQ(c.ask("X8000200,7:" + escapeBinary(data)), "OK");
  EXPECT_EQ(c.ask("m8000200,7"), "23247d2a00ff03");
  EXPECT_EQ(c.ask("X8000000,0:"), "OK");  // the debugger's probe for X
  EXPECT_EQ(c.ask("m800fffe,4"), "0000");  // the last two bytes of RAM: a short read
  // Nothing is mapped here, so not even the first byte can be read. That is an error, unlike the
  // short read above.
  EXPECT_EQ(c.ask("m20000000,4"), "E03");
  EXPECT_EQ(c.ask("M20000000,1:00"), "E03");
  // A long read is cut to what fits in a packet.
  EXPECT_EQ(c.ask("m8000000,10000").size(), kMaxPacket);
}

TEST(GdbServer, TargetDescriptionReadsInChunks) {
  Harness h;
  Client& c = h.connect();
  std::string xml;
  // 'm' means more follows and 'l' marks the last piece. The next offset is the length of the
  // unescaped text so far, in hex.
  for (;;) {
    const std::string r = c.ask(fmt::format("qXfer:features:read:target.xml:{:x},40", xml.size()));
    ASSERT_FALSE(r.empty());
    ASSERT_TRUE(r[0] == 'm' || r[0] == 'l') << r;
    if (r[0] == 'm') {
      ASSERT_EQ(r.size(), 1u + 0x40);
    }
    xml += *unescapeBinary(r.substr(1));
    if (r[0] == 'l') break;
  }
  EXPECT_EQ(xml, targetDescriptionXml());
  EXPECT_EQ(c.ask("qXfer:features:read:other.xml:0,40"), "E00");
}

TEST(GdbServer, BreakpointStopsBeforeItsInstructionThenTheProgramEnds) {
  Harness h;
  h.target.load(0, {test::kAdd, test::kAdd, test::kAdd, test::kAdd, test::kAdd, test::kAdd, test::kBkpt});
  Client& c = h.connect();
  // The protocol lets a stub name swbreak and hwbreak as stop reasons only to a debugger that has
  // announced them, so this must come before the first stop.
  c.ask("qSupported:swbreak+;hwbreak+");
  EXPECT_EQ(c.ask("Z0,10,4"), "OK");
  const std::string stop = c.ask("c");
  EXPECT_TRUE(stop.starts_with("T05swbreak:;thread:1;")) << stop;
  EXPECT_TRUE(has(stop, "0f:10000000;")) << stop;  // pc 0x10, little-endian
  EXPECT_EQ(c.ask("p0"), "04000000");              // four adds ran, the fifth not
  EXPECT_EQ(c.ask("z0,10,4"), "OK");
  EXPECT_EQ(c.ask("Z1,14,4"), "OK");
  EXPECT_TRUE(c.ask("c").starts_with("T05hwbreak:;")) << "hardware breakpoint";
  // The breakpoint at 0x14 is still set. The fake target does not check breakpoints for the first
  // instruction of a resume, so the run moves on instead of stopping on the spot.
  EXPECT_EQ(c.ask("c"), "W06");  // r0 = 6 at the end
  EXPECT_EQ(c.ask("?"), "W06");
  EXPECT_EQ(c.ask("g"), "E05");
  c.close();
  const Session s = h.finish();
  EXPECT_EQ(s.end, SessionEnd::Exited);
  EXPECT_EQ(s.exitStatus, 6);
  // The debugger never removed the breakpoint at 0x14, so it was the server that cleared it.
  EXPECT_TRUE(h.target.breakpoints.empty());
}

TEST(GdbServer, WatchpointsReportTheirKindAndAddressBeforeTheAccess) {
  struct Case {
    const char* type;
    uint32_t insn;
    const char* name;
  };
  const Case cases[] = {{"2", test::kStr, "watch"},  {"3", test::kLdr, "rwatch"},
                        {"4", test::kStr, "awatch"}, {"4", test::kLdr, "awatch"}};
  for (const auto& k : cases) {
    Harness h;
    // The XOR picks the other access: with kStr it leaves kLdr, and the reverse. The program is an
    // add at 0, the other access at 4, the access under test at 8 and the end at 0xc.
    h.target.load(0, {test::kAdd, test::kLdr ^ test::kStr ^ k.insn, k.insn, test::kBkpt});
    h.target.r[1] = test::kRamBase + 0x10;
    Client& c = h.connect();
    // A write watchpoint does not stop at a read and a read one not at a write: the first access
    // (the other kind) passes, except for an access watchpoint.
    EXPECT_EQ(c.ask(fmt::format("Z{},8000010,4", k.type)), "OK");
    EXPECT_EQ(c.ask("Z2,8000020,4"), "OK");  // another address: never hit
    const std::string stop = c.ask("c");
    // An access watchpoint matches both kinds and stops at the first access, at 4. The others let
    // that one pass and stop at 8.
    const uint32_t pc = std::string_view(k.name) == "awatch" ? 4 : 8;
    EXPECT_TRUE(stop.starts_with(fmt::format("T05{}:8000010;", k.name))) << k.name << ": " << stop;
    EXPECT_TRUE(has(stop, "0f:" + littleEndianHex(pc, 4))) << k.name << ": " << stop;
    // The access has not happened yet: a store has not written, a load not loaded.
    const uint32_t stopped = pc == 4 ? (test::kLdr ^ test::kStr ^ k.insn) : k.insn;
    // r0 is 1 after the add, so a store that had gone through would read back as 01000000.
    EXPECT_EQ(c.ask(stopped == test::kStr ? "m8000010,4" : "p2"), "00000000") << k.name;
    // The fake target checks watchpoints even on the first instruction of a resume, so the point
    // has to be removed before the program can get past it.
    EXPECT_TRUE(c.ask("c").starts_with("T05")) << "still inserted: the same access stops again";
    EXPECT_EQ(c.ask(fmt::format("z{},8000010,4", k.type)), "OK");
    EXPECT_EQ(c.ask("c"), "W01");
  }
}

TEST(GdbServer, CtrlCStopsARunningTarget) {
  Harness h;
  h.target.load(0, {test::kSpin});
  Client& c = h.connect();
  c.send(frame("c"));
  EXPECT_EQ(c.byte(), '+');
  EXPECT_EQ(c.byte(200), -1);  // spinning: no reply
  // The interrupt is a bare byte outside any packet, and the stop reply is the late answer to the
  // 'c' above.
  c.send("\x03");
  const std::string stop = c.packet();
  EXPECT_TRUE(stop.starts_with("T02")) << stop;
  c.send("+");
  // Reading the target from this thread is fine here because the stop reply shows that the run is
  // over.
  EXPECT_GT(h.target.instructions, 0u);
  EXPECT_EQ(c.ask("p0f"), "00000000");
}

TEST(GdbServer, SecondDebuggerIsRefusedWhileTheFirstStaysAttached) {
  Harness h;
  h.target.load(0, {test::kSpin});
  Client& c = h.connect();
  EXPECT_TRUE(c.ask("?").starts_with("T05"));
  // Once with the target stopped and once with it running, as the server has to notice a new
  // connection in both states.
  for (const bool running : {false, true}) {
    if (running) {
      c.send(frame("c"));
      EXPECT_EQ(c.byte(), '+');
    }
    Client second(h.port);
    EXPECT_EQ(second.packet(), "E.another debugger is attached to this simulator");
    EXPECT_EQ(second.byte(), -2);  // then closed
    if (running) {
      c.send("\x03");
      // T02 is the answer to Ctrl-C, so the refused connection did not itself stop the run.
      EXPECT_TRUE(c.packet().starts_with("T02"));
      c.send("+");
    }
    EXPECT_TRUE(c.ask("?").starts_with("T")) << (running ? "running" : "stopped");
  }
  const std::string log = h.logText();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;  // attached, refused twice
  EXPECT_TRUE(has(log, "refused a second debugger")) << log;
}

TEST(GdbServer, DisconnectMidPacketEndsTheSessionAndClearsPoints) {
  Harness h;
  Client& c = h.connect();
  EXPECT_EQ(c.ask("Z0,10,4"), "OK");
  EXPECT_EQ(c.ask("Z2,8000010,4"), "OK");
  EXPECT_EQ(h.target.breakpoints.size() + h.target.watchpoints.size(), 2u);
  // An unfinished packet: the four payload bytes after the '$' are the 4 in the log message.
  c.send("$m0,4");
  c.close();
  EXPECT_EQ(h.finish().end, SessionEnd::Disconnected);
  EXPECT_TRUE(has(h.logText(), "in the middle of a packet (4 bytes")) << h.logText();
  EXPECT_TRUE(h.target.breakpoints.empty());
  EXPECT_TRUE(h.target.watchpoints.empty());
}

TEST(GdbServer, DisconnectWhileRunningStopsTheTarget) {
  Harness h;
  h.target.load(0, {test::kSpin});
  Client& c = h.connect();
  c.send(frame("c"));
  EXPECT_EQ(c.byte(), '+');
  c.close();
  // The program spins and has no breakpoints, so it stops only if the server notices the closed
  // socket during the run; otherwise finish() would hang.
  EXPECT_EQ(h.finish().end, SessionEnd::Disconnected);
  EXPECT_TRUE(has(h.logText(), "disconnected without detaching")) << h.logText();
}

// A debugger that sends requests and stops reading the replies: its socket with a small receive
// buffer, `count` memory reads of 2 KB each sent without waiting (as far as the socket takes them).
int stalledDebugger(uint16_t port, int count) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Set before connecting, since the receive window is negotiated with the connection. A small
  // buffer makes the server's sends back up sooner.
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Ten bytes of request ask for 4096 hex digits of reply, so 20000 of them call for about 80 MB,
  // far more than the socket buffers hold.
  const std::string m = frame("m0,800");
  for (int i = 0; i < count; ++i)
    if (::send(fd, m.data(), m.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != ssize_t(m.size())) break;
  return fd;
}

// The session's end, or nullopt after waitMs: then the debugger is closed so that the server can
// return, and the test fails.
std::optional<SessionEnd> endWithin(Harness& h, int fd, int waitMs) {
  for (int waited = 0; waited < waitMs && !h.ended; waited += 50)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Noted before the close, because closing the socket would itself end the session and hide that
  // the server had been stuck.
  const bool ended = h.ended;
  ::close(fd);
  const Session s = h.finish();
  if (!ended) return std::nullopt;
  return s.end;
}

TEST(GdbServer, ADebuggerThatStopsReadingIsDroppedAsADisconnectAfterTheStallTime) {
  ServerOptions o;
  o.sendStallMs = 300;
  // 512 words are the 0x800 bytes that each request reads.
  Harness h(kMaxPacket, std::vector<uint32_t>(512, 0), true, o);
  const int fd = stalledDebugger(h.port, 20000);
  const auto end = endWithin(h, fd, 8000);
  ASSERT_TRUE(end) << "the server was held by a debugger that does not read: " << h.logText();
  EXPECT_EQ(*end, SessionEnd::Disconnected);
  EXPECT_TRUE(has(h.logText(), "took nothing of a reply for 300 ms; dropped as a disconnect")) << h.logText();
}

TEST(GdbServer, AnInterruptEndsASendTheDebuggerDoesNotRead) {
  std::atomic<bool> interrupted{false};
  ServerOptions o;
  // Ten minutes, so that the stall limit cannot be what ends the session within this test.
  o.sendStallMs = 600'000;
  o.interrupted = [&interrupted] { return interrupted.load(); };
  Harness h(kMaxPacket, std::vector<uint32_t>(512, 0), true, o);
  const int fd = stalledDebugger(h.port, 20000);
  // Gives the server time to fill the buffers and block in a send before the interrupt arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  interrupted = true;
  const auto end = endWithin(h, fd, 3000);
  ASSERT_TRUE(end) << "the server was held by a debugger that does not read: " << h.logText();
  EXPECT_EQ(*end, SessionEnd::Detached);
  EXPECT_TRUE(has(h.logText(), "interrupted while the debugger at")) << h.logText();
}

TEST(GdbServer, DetachAndKillEndTheSessionAndFreeThePort) {
  for (const char* how : {"D", "k", "vKill;1"}) {
    Harness h;
    Client& c = h.connect();
    EXPECT_EQ(c.ask("Z2,8000010,4"), "OK");
    c.send(frame(how));
    EXPECT_EQ(c.byte(), '+');
    EXPECT_EQ(c.packet(), how[0] == 'k' ? "<none>" : "OK") << how;  // 'k' has no reply
    const Session s = h.finish();
    EXPECT_EQ(s.end, how[0] == 'D' ? SessionEnd::Detached : SessionEnd::Killed) << how;
    EXPECT_TRUE(h.target.watchpoints.empty()) << how;
    // The harness and its Server object still exist, so the port was released by the end of the
    // session and not by a destructor.
    EXPECT_EQ(connectTo(h.port), -1) << how << ": port still open";
  }
}

TEST(GdbServer, StepAndVContStepOneInstruction) {
  Harness h;
  h.target.load(0, {test::kAdd, test::kAdd, test::kAdd, test::kBkpt});
  Client& c = h.connect();
  EXPECT_TRUE(has(c.ask("vCont?"), "vCont;c;C;s;S;t"));
  EXPECT_TRUE(has(c.ask("s"), "0f:04000000;"));
  EXPECT_TRUE(has(c.ask("vCont;s:1"), "0f:08000000;"));
  // p1.-1 is every thread of process 1, so the step applies to the only thread and the trailing
  // 'c' must not let the program run on: pc moves by 4, not to the end.
  EXPECT_TRUE(has(c.ask("vCont;s:p1.-1;c"), "0f:0c000000;"));
  EXPECT_EQ(c.ask("p0"), "03000000");
  EXPECT_EQ(c.ask("vCont;c"), "W03");
}

TEST(GdbServer, ExceptionEntryIsASignalWithTheNamedStopOnTheLog) {
  Harness h;
  // The udf is at 4, which is also its vector, so the pc in the reply and the address in the log
  // are the same number.
  h.target.load(0, {test::kNop, test::kUdf});
  Client& c = h.connect();
  const std::string stop = c.ask("c");
  EXPECT_TRUE(stop.starts_with("T04")) << stop;  // SIGILL
  EXPECT_TRUE(has(stop, "0f:04000000;")) << stop;  // at the undefined-instruction vector
  EXPECT_TRUE(has(h.logText(), "undefined instruction at 0x00000004")) << h.logText();
}

TEST(GdbServer, WithoutWaitingTheProgramRunsUntilADebuggerAttaches) {
  std::vector<uint32_t> program(1000, test::kAdd);
  program.push_back(test::kSpin);
  Harness h(kMaxPacket, program, /*wait=*/false);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a thousand adds take microseconds
  Client& c = h.connect();
  EXPECT_TRUE(c.ask("?").starts_with("T05"));
  EXPECT_EQ(c.ask("p0"), littleEndianHex(1000, 4));
  // A thousand instructions of 4 bytes put the spin at 4000.
  EXPECT_EQ(c.ask("p0f"), littleEndianHex(4000, 4));  // at the spin after the adds
  EXPECT_EQ(c.ask("D"), "OK");
  const Session s = h.finish();
  EXPECT_EQ(s.end, SessionEnd::Detached);
  EXPECT_TRUE(s.attached);
}

TEST(GdbServer, WithoutWaitingAProgramThatEndsFirstEndsTheServer) {
  // The udf moves pc to 4, then two adds and the end give exit status 2. Stopping at the exception
  // would leave finish() waiting.
  Harness h(kMaxPacket, {test::kUdf, test::kAdd, test::kAdd, test::kBkpt}, /*wait=*/false);
  const Session s = h.finish();  // the exception entry at 0 is not a stop without a debugger
  EXPECT_EQ(s.end, SessionEnd::Exited);
  EXPECT_EQ(s.exitStatus, 2);
  EXPECT_FALSE(s.attached);
  EXPECT_EQ(connectTo(h.port), -1);
}

// Works in ack mode only. The output arrives as any number of 'O' packets in hex, each acked,
// until "OK" ends it.
std::string monitor(Client& c, std::string_view command) {
  c.send(frame("qRcmd," + hexOf(command)));
  EXPECT_EQ(c.byte(), '+');
  std::string out;
  for (;;) {
    const std::string p = c.packet();
    c.send("+");
    // Tested before the 'O' case because "OK" starts with the same letter; 'K' is no hex digit, so
    // output cannot be mistaken for it.
    if (p == "OK") return out;
    if (p.empty() || p[0] != 'O') return "<unexpected " + p + ">";
    const auto b = hexToBytes(std::string_view(p).substr(1));
    out.append(b->begin(), b->end());
  }
}

TEST(GdbServer, MonitorCommandsGoToTheTargetInPacketSizedPieces) {
  Harness h(32);  // 15 bytes of output per 'O' packet: the replies below take two or more
  h.target.load(0, {test::kAdd, test::kAdd, test::kAdd, test::kBkpt});
  Client& c = h.connect();
  c.ask("s");
  c.ask("s");
  EXPECT_EQ(monitor(c, "cycles"), "cycles 2\nPMCCNTR 2\n");
  // The spaces around the command must not matter. Two steps from 0 leave pc at 8.
  EXPECT_EQ(monitor(c, " report "), "run so far: 2 instructions, pc 0x00000008\n");
  // Compared as a difference because the fake target's constructor already calls reset() once.
  const int before = h.target.resets;
  EXPECT_TRUE(has(monitor(c, "reset"), "reset vector"));
  EXPECT_EQ(h.target.resets, before + 1);
  EXPECT_EQ(c.ask("p0f"), "00000000");
  EXPECT_TRUE(has(monitor(c, "bogus"), "unknown monitor command 'bogus'"));
  EXPECT_EQ(c.ask("qRcmd,zz"), "E01");
}

}  // namespace
}  // namespace rm46::gdb
