/*
 * Serves one debugger session over the GDB remote protocol on a loopback TCP socket. serve()
 * attaches a debugger, then loops: readEvents decodes socket bytes into events, onEvent settles
 * acknowledgements, and handle picks the handler whose reply goes out through send. The session's
 * state lives in Connection, and setting its end stops the loop. While the target runs freely,
 * runWatched keeps a second thread on the sockets, so that Ctrl-C, a lost connection or the first
 * debugger to arrive can halt it. The listening socket is closed when the session ends, so a
 * Server serves once.
 */
#include "gdb/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "gdb/description.hpp"

namespace rm46::gdb {
namespace {

// One kind of point: Z type 0..4, address, kind or length.
using Point = std::tuple<unsigned, uint32_t, uint32_t>;

std::string peerName(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return fmt::format("{}:{}", ip, ntohs(a.sin_port));
}

enum class Sent : uint8_t { All, Stalled, Interrupted, Failed };

// Sends all of `data` without ever blocking for long: a peer that takes nothing for stallMs (it
// stopped reading and the socket's buffers are full) is given up on, and so is the wait when the
// run is asked to end by a signal.
Sent sendAll(int fd, std::string_view data, int stallMs, const std::function<bool()>& interrupted) {
  constexpr int kRecheckMs = 100;
  // Restarted after every successful send, so the limit is on time without progress and not on the
  // whole transfer: a slow peer that keeps reading is never given up on.
  auto idleSince = std::chrono::steady_clock::now();
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      idleSince = std::chrono::steady_clock::now();
      continue;
    }
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return Sent::Failed;
    // Tested before the EINTR retry below, so a signal that broke off the send itself ends the
    // wait at once instead of after another attempt.
    if (interrupted && interrupted()) return Sent::Interrupted;
    if (n < 0 && errno == EINTR) continue;
    if (std::chrono::steady_clock::now() - idleSince >= std::chrono::milliseconds(stallMs)) return Sent::Stalled;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, kRecheckMs);
  }
  return Sent::All;
}

// Yields one part more than there are separators, empty ones included: "a,,b" gives three parts
// and an empty string gives one empty part. The parts are views into s, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// "ADDR,LEN" as two hex numbers, the address within 32 bits.
std::optional<std::pair<uint32_t, uint64_t>> addrLen(std::string_view s) {
  // "1000,4" gives {0x1000, 4}. The length keeps its 64 bits here, so each caller has to bound it
  // or compare it before using it as a size.
  const auto parts = split(s, ',');
  if (parts.size() != 2) return std::nullopt;
  const auto a = parseHex(parts[0]), l = parseHex(parts[1]);
  if (!a || !l || *a > 0xFFFFFFFFull) return std::nullopt;
  return std::pair{static_cast<uint32_t>(*a), *l};
}

// The error replies in order: a packet that does not parse, a register number out of range, memory
// that could not be accessed, a point the target refused, and a command that needs a program which
// has already ended.
constexpr const char* kErrMalformed = "E01";
constexpr const char* kErrRegister = "E02";
constexpr const char* kErrMemory = "E03";
constexpr const char* kErrRefused = "E04";
constexpr const char* kErrNoProcess = "E05";

}  // namespace

// State of the one attached debugger. The watcher thread of runWatched touches only fd and
// pending, and the session's thread reads pending again only after joining it; the other fields
// belong to the session's thread alone.
struct Server::Connection {
  int fd = -1;
  std::string peer;
  Decoder decoder;
  bool noAck = false;
  // The last framed reply, kept whole so that a '-' from the debugger can be answered by sending
  // the same bytes again. Bare acknowledgements are not stored here.
  std::string lastSent;
  std::vector<uint8_t> pending;  // bytes the watcher thread read that were not Ctrl-C
  // Set once the program has ended. The connection stays open after that, but commands that need
  // the target answer E05, and the session is reported as Exited however it closes.
  std::optional<Stop> exited;
  Stop lastStop{StopKind::Step};
  // The points the target accepted and that are still set, so that they can be removed when the
  // session ends. As a set it holds a point inserted twice only once.
  std::set<Point> points;
  // Why the session ended; empty while it goes on. serve() tests it before each round and before
  // each event.
  std::optional<SessionEnd> end;
  bool lost = false;  // the connection closed or failed
  explicit Connection(size_t max) : decoder(max) {}
};

Server::Server(Target& target, ServerOptions options) : target_(target), options_(std::move(options)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error(fmt::format("gdb server: socket: {}", std::strerror(errno)));
  const int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Bound to the loopback address, so only processes on the same host can connect.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(options_.port);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(listenFd_, 4) < 0) {
    // Saved before close(), which may overwrite errno and so change the reason given in the
    // exception.
    const int e = errno;
    ::close(listenFd_);
    throw std::runtime_error(
        fmt::format("gdb server: cannot listen on 127.0.0.1:{}: {}", options_.port, std::strerror(e)));
  }
  // Reads the bound address back, because with a requested port of 0 the system picks a free one
  // and port_ must hold the real number.
  socklen_t len = sizeof a;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

Server::~Server() {
  if (listenFd_ >= 0) ::close(listenFd_);
}

void Server::log(std::string_view message) const {
  if (options_.log) {
    options_.log(message);
  } else {
    std::fprintf(stderr, "rm46sim: gdb: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
  }
}

// Runs on the session's thread while the target is stopped and on the watcher thread while it
// runs, so options_.log and options_.interrupted may be called from either. The attached
// debugger's connection is not touched.
void Server::refuseSecond() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
  if (fd < 0) return;
  log(fmt::format("refused a second debugger from {}: one is attached already", peerName(a)));
  // Briefly: the debugger attached waits meanwhile.
  sendAll(fd, frame("E.another debugger is attached to this simulator"), std::min(options_.sendStallMs, 1000),
          options_.interrupted);
  // Closing with unread bytes (its first packet) would reset the connection and could drop the
  // error reply before the peer reads it: end the sending side, then take what has arrived.
  ::shutdown(fd, SHUT_WR);
  uint8_t drain[256];
  // Takes only what is already there: MSG_DONTWAIT makes recv fail when the buffer is empty, and a
  // peer that has closed gives 0, so the loop cannot wait for a silent peer.
  while (::recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
  }
  ::close(fd);
}

// Returns true as soon as any descriptor has an event, which may be a hangup or an error, so
// callers must look at revents themselves. False means only that the run was asked to end.
bool Server::waitReadable(pollfd* fds, unsigned count) {
  // A signal that lands between the flag's test and poll() does not wake poll(), nor does one taken
  // by another thread: bounded waits re-test the flag.
  constexpr int kRecheckMs = 100;
  for (;;) {
    if (options_.interrupted && options_.interrupted()) return false;
    const int n = ::poll(fds, count, kRecheckMs);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) throw std::runtime_error(fmt::format("gdb server: poll: {}", std::strerror(errno)));
  }
}

// Returns -1 after logging a failure, and both callers then keep waiting for the next connection.
// On success it also leaves the peer's name in peer_, which serve() copies into the connection.
int Server::acceptDebugger() {
  sockaddr_in a{};
  socklen_t alen = sizeof a;
  int fd;
  do fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&a), &alen, SOCK_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    log(fmt::format("accepting a debugger failed: {}", std::strerror(errno)));
    return -1;
  }
  // The protocol is a ping-pong of small packets. With Nagle's algorithm on, a short reply could
  // be held back until the peer acknowledges the data sent before it.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  peer_ = peerName(a);
  return fd;
}

// Returns nullopt with fd open once a debugger is there, or the finished Session when the run
// ended without one. In the second case the listening socket is closed here, since serve() returns
// without reaching its own cleanup.
std::optional<Session> Server::attach(bool waitForDebugger, int& fd, Stop& first) {
  const auto done = [this](Session s) {
    ::close(listenFd_);
    // Marks the socket as closed, so the destructor does not close a descriptor number that may
    // have been reused since.
    listenFd_ = -1;
    return s;
  };
  if (waitForDebugger) {
    while (fd < 0) {
      pollfd p{listenFd_, POLLIN, 0};
      if (!waitReadable(&p, 1)) {
        log("interrupted while waiting for a debugger");
        return done(Session{SessionEnd::Detached, 0, false});
      }
      if (p.revents & POLLIN) fd = acceptDebugger();
    }
    return std::nullopt;
  }
  // The program runs until a debugger attaches; stops that only a debugger would see (an
  // exception entry) do not end it.
  for (;;) {
    // Without a connection, runWatched lets its watcher accept a debugger into fd and halts the
    // target for it. Any other stop but an exit leaves fd at -1, and the loop resumes the program.
    const Stop s = runWatched(nullptr, &fd);
    if (fd >= 0) {
      // Handing the exit over in first makes serve() start with an ended program, so the
      // debugger's '?' is answered with the exit status instead of a stop.
      if (s.kind == StopKind::Exited) first = s;  // ended just as the debugger came
      return std::nullopt;
    }
    if (s.kind == StopKind::Exited) return done(Session{SessionEnd::Exited, s.exitStatus, false});
  }
}

// Does at most one read and may return with no events, for instance after refusing a second
// debugger; serve() simply calls it again. A closed or failed connection is reported through
// c.lost, an interrupt through c.end.
void Server::readEvents(Connection& c, std::vector<Event>& events) {
  // These bytes were read while the target ran, so they come before whatever still waits in the
  // socket and must reach the decoder first to keep the stream in order.
  if (!c.pending.empty()) {
    c.decoder.feed(c.pending.data(), c.pending.size(), events);
    c.pending.clear();
    return;
  }
  pollfd fds[2] = {{c.fd, POLLIN, 0}, {listenFd_, POLLIN, 0}};
  const auto endIfInterrupted = [&] {
    if (!options_.interrupted || !options_.interrupted()) return false;
    log(fmt::format("interrupted while the debugger at {} held the target; closing its connection", c.peer));
    c.end = c.exited ? SessionEnd::Exited : SessionEnd::Detached;
    return true;
  };
  if (!waitReadable(fds, 2)) {
    endIfInterrupted();
    return;
  }
  if (fds[1].revents & POLLIN) refuseSecond();
  // A hangup or an error goes on to recv as well, which reports it as 0 or -1, so every way of
  // losing the connection ends in the same test below.
  if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return;
  uint8_t buf[4096];
  const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
  if (n < 0 && errno == EINTR) return;
  // A signal taken during the read came before what the debugger sent after it (a `shell kill`
  // then the debugger's own kill): the interrupt wins.
  if (endIfInterrupted()) return;
  if (n <= 0) {
    c.lost = true;
  } else {
    c.decoder.feed(buf, static_cast<size_t>(n), events);
  }
}

// Acts on one decoded event. Until no-ack mode is on, a good packet is acknowledged with '+'
// before it is handled, so the debugger need not wait for a long command to learn that its packet
// arrived.
void Server::onEvent(Connection& c, const Event& e) {
  switch (e.type) {
    case Event::Ack:
    case Event::Interrupt:  // the target is already stopped
      break;
    case Event::Nack:
      // Nothing is executed again for a '-': the stored reply is repeated, so a command such as a
      // step does not take effect twice.
      if (!c.noAck && !c.lastSent.empty()) send(c, c.lastSent);
      break;
    case Event::BadChecksum:
      log(fmt::format("packet with a bad checksum ({}), {}", e.detail, c.noAck ? "answered with an error" : "asked again"));
      // In no-ack mode the debugger does not expect '-' and would not resend, so it gets an error
      // reply to end its wait for an answer.
      if (c.noAck) {
        c.lastSent = frame(kErrMalformed);
        send(c, c.lastSent);
      } else {
        send(c, "-");
      }
      break;
    case Event::TooLong:
    case Event::Malformed:
      log(fmt::format("{} packet discarded: {}", e.type == Event::TooLong ? "too long a" : "malformed", e.detail));
      // Acknowledged although it was discarded, since the same packet sent again would be
      // discarded again; the error reply that follows tells the debugger it failed.
      if (!c.noAck) send(c, "+");
      c.lastSent = frame(kErrMalformed);
      send(c, c.lastSent);
      break;
    case Event::Packet:
      if (!c.noAck) send(c, "+");
      // A closed connection still takes what it sent (a kill written just before the close); one
      // dropped as stalled, or by a signal, takes nothing more.
      if (!c.end) handle(c, e.payload);
      break;
  }
}

Session Server::serve(bool waitForDebugger) {
  std::fprintf(stderr, "rm46sim: gdb server listening on 127.0.0.1:%u\n", static_cast<unsigned>(port_));
  std::fflush(stderr);

  int fd = -1;
  Stop first{StopKind::Step};  // what the debugger is told at '?'
  if (auto ended = attach(waitForDebugger, fd, first)) return *ended;

  Connection c(options_.maxPacket);
  c.fd = fd;
  c.peer = peer_;
  c.lastStop = first;
  if (first.kind == StopKind::Exited) c.exited = first;
  log(fmt::format("debugger attached from {}", c.peer));

  std::vector<Event> events;
  while (!c.end) {
    events.clear();
    readEvents(c, events);
    for (const Event& e : events) {
      // One read can bring several packets. Those after the one that ended the session, such as a
      // command following a detach, are dropped.
      if (c.end) break;
      onEvent(c, e);
    }
    // The connection is gone but nothing has set the reason yet. When send() has dropped a stalled
    // peer, or a signal has ended the session, end is already set and no second message is logged.
    if (c.lost && !c.end) {
      if (c.exited) {
        c.end = SessionEnd::Exited;
      } else {
        log(c.decoder.midPacket()
                ? fmt::format("debugger at {} disconnected in the middle of a packet ({} bytes of it "
                              "received); the run goes on without it",
                              c.peer, c.decoder.bytesInPacket())
                : fmt::format("debugger at {} disconnected without detaching; the run goes on without it",
                              c.peer));
        c.end = SessionEnd::Disconnected;
      }
    }
  }
  clearAllPoints(c);
  ::shutdown(c.fd, SHUT_RDWR);
  ::close(c.fd);
  ::close(listenFd_);
  listenFd_ = -1;
  Session s;
  s.end = *c.end;
  s.attached = true;
  // Taken from the exit even if the debugger detached or killed afterwards, so the program's own
  // status is not lost.
  if (c.exited) s.exitStatus = c.exited->exitStatus;
  return s;
}

// Returns false when the data did not go out completely. Part of a packet may have been sent by
// then, and the stream cannot be continued from there, so every failure marks the connection as
// lost and later calls return at once.
bool Server::send(Connection& c, std::string_view data) {
  if (c.lost) return false;
  switch (sendAll(c.fd, data, options_.sendStallMs, options_.interrupted)) {
    case Sent::All:
      return true;
    case Sent::Stalled:
      log(fmt::format("debugger at {} took nothing of a reply for {} ms; dropped as a disconnect, the run goes on "
                      "without it",
                      c.peer, options_.sendStallMs));
      c.end = c.exited ? SessionEnd::Exited : SessionEnd::Disconnected;
      break;
    case Sent::Interrupted:
      log(fmt::format("interrupted while the debugger at {} was not reading a reply; closing its connection", c.peer));
      c.end = c.exited ? SessionEnd::Exited : SessionEnd::Detached;
      break;
    case Sent::Failed:
      break;  // the connection is gone: the loop says so as for a closed one
  }
  c.lost = true;
  return false;
}

void Server::clearAllPoints(Connection& c) {
  // Whatever the session ends in, the run goes on (or is reported) without the debugger's points.
  for (const auto& [type, addr, kind] : c.points) {
    // Types 0 and 1 are the breakpoints; 2 to 4 become watch kinds 0 to 2 by subtracting 2, the
    // same mapping handleBreak used to set them. For type 3 that is kind 1, reported as "rwatch"
    // by stopReply.
    if (type < 2)
      target_.clearBreakpoint(type == 0 ? BreakKind::Software : BreakKind::Hardware, addr, kind);
    else
      target_.clearWatchpoint(static_cast<WatchKind>(type - 2), addr, kind);
  }
  c.points.clear();
}

// Each packet's handler: the reply, or nullopt for none at all. Packets of no entry get the empty
// reply (unsupported).
using Reply = std::optional<std::string>;

Reply Server::onStopQuery(Connection& c, const Request&) {
  return c.exited ? stopReply(*c.exited) : stopReply(c.lastStop);
}

Reply Server::onReadRegisters(Connection& c, const Request&) {
  if (c.exited) return kErrNoProcess;
  std::string r;
  for (unsigned reg = 0; reg < kRegCount; ++reg) r += littleEndianHex(target_.readRegister(reg), regBytes(reg));
  return r;
}

Reply Server::onWriteRegisters(Connection& c, const Request& q) {
  if (c.exited) return kErrNoProcess;
  size_t need = 0;
  for (unsigned r = 0; r < kRegCount; ++r) need += 2 * regBytes(r);
  // Checks the whole packet before the first write, so a malformed one leaves all registers as
  // they were. The length is counted in hex digits, two per byte, and the check is also what makes
  // the dereference in the loop below valid.
  if (q.args.size() != need || !hexToBytes(q.args)) return kErrMalformed;
  size_t at = 0;
  for (unsigned r = 0; r < kRegCount; ++r) {
    target_.writeRegister(r, *parseLittleEndianHex(q.args.substr(at, 2 * regBytes(r)), regBytes(r)));
    at += 2 * regBytes(r);
  }
  return "OK";
}

Reply Server::onReadRegister(Connection& c, const Request& q) {
  const auto r = parseHex(q.args);
  if (!r) return kErrMalformed;
  // An ended program takes precedence over a bad register number, so the debugger is told E05 in
  // both cases.
  if (*r >= kRegCount || c.exited) return c.exited ? kErrNoProcess : kErrRegister;
  const unsigned reg = static_cast<unsigned>(*r);
  return littleEndianHex(target_.readRegister(reg), regBytes(reg));
}

// The value comes in target byte order, least significant byte first: for a register of four
// bytes, "Pf=78563412" writes 0x12345678 to register 15.
Reply Server::onWriteRegister(Connection& c, const Request& q) {
  const size_t eq = q.args.find('=');
  const auto r = eq == std::string_view::npos ? std::nullopt : parseHex(q.args.substr(0, eq));
  if (!r) return kErrMalformed;
  if (*r >= kRegCount || c.exited) return c.exited ? kErrNoProcess : kErrRegister;
  const unsigned reg = static_cast<unsigned>(*r);
  const auto v = parseLittleEndianHex(q.args.substr(eq + 1), regBytes(reg));
  if (!v) return kErrMalformed;
  target_.writeRegister(reg, *v);
  return "OK";
}

Reply Server::onReadMemory(Connection& c, const Request& q) {
  const auto al = addrLen(q.args);
  if (!al) return kErrMalformed;
  if (c.exited) return kErrNoProcess;
  // Every byte takes two hex digits in the reply, so a packet size of 4096 limits one read to 2048
  // bytes. The cap also keeps a huge requested length from becoming a huge allocation.
  const size_t len = static_cast<size_t>(std::min<uint64_t>(al->second, options_.maxPacket / 2));
  std::vector<uint8_t> data(len);
  const size_t got = len ? target_.readMemory(al->first, data.data(), len) : 0;
  // A read that stops early returns the bytes it got, and the debugger sees from the length that
  // some are missing. Only a read that got nothing is an error, and asking for zero bytes is not
  // one.
  return len && !got ? kErrMemory : bytesToHex(data.data(), got);
}

Reply Server::onWriteMemory(Connection& c, const Request& q) {
  // "M addr,len:hex" or "X addr,len:binary"
  const size_t colon = q.args.find(':');
  // The first colon ends the header, so further colons in binary data stay part of the data.
  const auto al = colon == std::string_view::npos ? std::nullopt : addrLen(q.args.substr(0, colon));
  std::optional<std::vector<uint8_t>> data;
  if (al) {
    if (q.cmd == 'M') {
      data = hexToBytes(q.args.substr(colon + 1));
    } else if (auto raw = unescapeBinary(q.args.substr(colon + 1))) {
      data.emplace(raw->begin(), raw->end());
    }
  }
  // The decoded size must match the declared one: "M100,2:0a0b" is accepted and "M100,3:0a0b" is
  // refused before anything is written. For 'X' the count is taken after the escapes are undone.
  if (!data || data->size() != al->second) return kErrMalformed;
  if (c.exited) return kErrNoProcess;
  // A write of no bytes succeeds without calling the target; debuggers send an empty 'X' to find
  // out whether binary writes are supported.
  const size_t done = data->empty() ? 0 : target_.writeMemory(al->first, data->data(), data->size());
  return done == data->size() ? "OK" : kErrMemory;
}

// For "C05;1000" the signal 05 is checked but not used, and the PC is set to 0x1000 before the
// run. Without an address the program goes on from its current PC.
Reply Server::onResume(Connection& c, const Request& q) {
  if (c.exited) return kErrNoProcess;
  // "c[ADDR]", "s[ADDR]", "Csig[;ADDR]", "Ssig[;ADDR]": there are no signals to deliver.
  std::string_view addr = q.args;
  if (q.cmd == 'C' || q.cmd == 'S') {
    const size_t semi = q.args.find(';');
    if (!parseHex(q.args.substr(0, semi))) return kErrMalformed;
    addr = semi == std::string_view::npos ? std::string_view() : q.args.substr(semi + 1);
  }
  if (!addr.empty()) {
    const auto a = parseHex(addr);
    if (!a || *a > 0xFFFFFFFFull) return kErrMalformed;
    target_.writeRegister(kPc, *a);
  }
  return resumeAndReport(c, q.cmd == 's' || q.cmd == 'S');
}

Reply Server::onDetach(Connection& c, const Request&) {
  // Ends the session but not the reply: handle() looks only at c.lost, so the "OK" is still sent
  // before serve() leaves its loop.
  c.end = SessionEnd::Detached;
  log(fmt::format("debugger at {} detached; the run goes on", c.peer));
  return "OK";
}

Reply Server::onKill(Connection& c, const Request&) {
  log(fmt::format("debugger at {} killed the target", c.peer));
  c.end = c.exited ? SessionEnd::Exited : SessionEnd::Killed;
  // The 'k' packet has no reply in the protocol, unlike vKill, which is answered with "OK".
  return std::nullopt;
}

Reply Server::onSelectThread(Connection&, const Request&) {
  return "OK";  // one thread: any selection is that thread
}

Reply Server::onThreadAlive(Connection& c, const Request& q) {
  const auto t = parseHex(q.args);
  // Thread 1 is the only one, and 0 and -1 stand for any thread or all threads, so these are alive
  // until the program ends.
  return !c.exited && (q.args == "-1" || (t && *t <= 1)) ? "OK" : kErrNoProcess;
}

Reply Server::onPoint(Connection& c, const Request& q) {
  return c.exited ? kErrNoProcess : handleBreak(c, q.packet, q.cmd == 'Z');
}

Reply Server::onQuery(Connection& c, const Request& q) { return handleQuery(c, q.packet); }

// Looks the packet's first character up in a table and sends the handler's reply. An unknown
// command, or an empty packet (taken as command '\0'), keeps the empty string, which tells the
// debugger that the packet is not supported.
void Server::handle(Connection& c, const std::string& p) {
  using Handler = Reply (Server::*)(Connection&, const Request&);
  static constexpr std::pair<char, Handler> kHandlers[] = {
      {'?', &Server::onStopQuery},      {'g', &Server::onReadRegisters}, {'G', &Server::onWriteRegisters},
      {'p', &Server::onReadRegister},   {'P', &Server::onWriteRegister}, {'m', &Server::onReadMemory},
      {'M', &Server::onWriteMemory},    {'X', &Server::onWriteMemory},   {'c', &Server::onResume},
      {'s', &Server::onResume},         {'C', &Server::onResume},        {'S', &Server::onResume},
      {'D', &Server::onDetach},         {'k', &Server::onKill},          {'H', &Server::onSelectThread},
      {'T', &Server::onThreadAlive},    {'Z', &Server::onPoint},         {'z', &Server::onPoint},
      {'q', &Server::onQuery},          {'Q', &Server::onQuery},         {'v', &Server::onQuery},
  };
  // args and the handlers' other views point into p, so nothing taken from them may be kept beyond
  // this call.
  const Request q{p.empty() ? '\0' : p[0], p.empty() ? std::string_view() : std::string_view(p).substr(1), p};
  Reply reply = std::string();  // unsupported: the empty reply
  for (const auto& [cmd, handler] : kHandlers)
    if (cmd == q.cmd) reply = (this->*handler)(c, q);
  if (reply && !c.lost) {
    // Stored before sending, so that a '-' for this reply finds it and not the one before.
    c.lastSent = frame(*reply);
    send(c, c.lastSent);
  }
}

std::string Server::handleBreak(Connection& c, const std::string& p, bool insert) {
  // "Ztype,addr,kind[;cond...]"
  const auto head = std::string_view(p).substr(1, p.find(';') == std::string::npos ? std::string::npos
                                                                                  : p.find(';') - 1);
  // The head leaves out the leading letter and everything from the first ';'. In "Z0,8000,4;X1,0"
  // the semicolon is at index 9, so 8 characters from index 1 remain: "0,8000,4".
  const auto parts = split(head, ',');
  if (parts.size() != 3) return kErrMalformed;
  const auto type = parseHex(parts[0]), addr = parseHex(parts[1]), kind = parseHex(parts[2]);
  if (!type || !addr || !kind || *type > 4 || *addr > 0xFFFFFFFFull || *kind > 0xFFFFFFFFull)
    return kErrMalformed;
  const auto a = static_cast<uint32_t>(*addr);
  const auto k = static_cast<uint32_t>(*kind);
  bool ok;
  if (*type < 2) {
    const BreakKind b = *type == 0 ? BreakKind::Software : BreakKind::Hardware;
    ok = insert ? target_.setBreakpoint(b, a, k) : target_.clearBreakpoint(b, a, k);
  } else {
    // For a watchpoint the third field is a length, and a range of zero bytes could not match any
    // access.
    if (k == 0) return kErrMalformed;
    const auto w = static_cast<WatchKind>(*type - 2);
    ok = insert ? target_.setWatchpoint(w, a, k) : target_.clearWatchpoint(w, a, k);
  }
  if (!ok) return kErrRefused;
  // Recorded only after the target agreed, so c.points matches what is set there. A refused
  // insertion leaves no entry, and a refused removal keeps the old one for the cleanup.
  const Point point{static_cast<unsigned>(*type), a, k};
  if (insert)
    c.points.insert(point);
  else
    c.points.erase(point);
  return "OK";
}

std::string Server::stopReply(const Stop& s) const {
  // An exit reply carries just the low eight bits, so a status of 259 is sent as "W03". It returns
  // before the registers are read, which a live target alone can supply.
  if (s.kind == StopKind::Exited) return fmt::format("W{:02x}", s.exitStatus & 0xFF);
  int sig = 5;  // SIGTRAP
  std::string why;
  switch (s.kind) {
    case StopKind::Interrupt: sig = 2; break;  // SIGINT
    case StopKind::Exception: sig = s.signal; break;
    case StopKind::Breakpoint:
      if (swbreak_) why = s.breakKind == BreakKind::Software ? "swbreak:;" : "hwbreak:;";
      break;
    case StopKind::Watchpoint: {
      static constexpr const char* kNames[] = {"watch", "rwatch", "awatch"};
      // Gives the kind and the address in hex, as in "watch:20001000;", so the debugger can tell
      // which watchpoint was hit.
      why = fmt::format("{}:{:x};", kNames[static_cast<unsigned>(s.watchKind)], s.watchAddress);
      break;
    }
    default: break;
  }
  // A plain step gives "T05thread:1;" followed by the registers, each as its number in two hex
  // digits, a colon and its bytes least significant first.
  std::string r = fmt::format("T{:02x}{}thread:1;", sig & 0xFF, why);
  // The registers the debugger needs first after every stop, so that it need not ask for them.
  for (unsigned reg : {+kSp, +kLr, +kPc, +kCpsr})
    r += fmt::format("{:02x}:{};", reg, littleEndianHex(target_.readRegister(reg), regBytes(reg)));
  return r;
}

// Runs the target on the calling thread while a watcher thread polls the sockets and sets stop
// when the run should halt. With c set it watches that debugger and turns others away; with c null
// it accepts the first debugger into *accepted, so accepted must then be valid.
Stop Server::runWatched(Connection* c, int* accepted) {
  // Relaxed order is enough because the flag only asks for a halt. The watcher's other results,
  // lost, pending and *accepted, are read after join(), which makes them visible.
  std::atomic<bool> stop{false};
  bool lost = false;
  // The watcher polls without a timeout, so a byte in this pipe is what gets it out of poll() when
  // the target stops by itself.
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) < 0)
    throw std::runtime_error(fmt::format("gdb server: pipe: {}", std::strerror(errno)));
  std::thread watcher([&] {
    uint8_t buf[512];
    const auto halt = [&stop] { stop.store(true, std::memory_order_relaxed); };
    for (;;) {
      pollfd fds[3] = {{wake[0], POLLIN, 0}, {listenFd_, POLLIN, 0}, {c ? c->fd : -1, POLLIN, 0}};
      if (::poll(fds, c ? 3 : 2, -1) < 0) {
        if (errno == EINTR) continue;
        lost = true;
        return halt();
      }
      // Tested first, so once the run is over nothing more is taken from the sockets; what has
      // arrived stays there for readEvents.
      if (fds[0].revents) return;
      if (fds[1].revents & POLLIN) {
        if (c) {
          refuseSecond();
        } else if ((*accepted = acceptDebugger()) >= 0) {
          return halt();
        }
      }
      if (!c || !(fds[2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        lost = true;
        return halt();
      }
      // The whole buffer is scanned even after a Ctrl-C, and the watcher goes on reading until it
      // is woken, so bytes that arrive around the interrupt are kept in order in pending.
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == 0x03)
          halt();
        else
          c->pending.push_back(buf[i]);  // e.g. a late '+'; decoded once the target stopped
      }
    }
  });
  const Stop s = target_.resume(stop);
  const char byte = 1;
  // Retried after a signal, since without the byte the watcher could stay in poll() and join()
  // would wait forever.
  while (::write(wake[1], &byte, 1) < 0 && errno == EINTR) {
  }
  // Must come before the pipe is closed and before lost or pending is used, as the watcher may be
  // working with them until it returns.
  watcher.join();
  ::close(wake[0]);
  ::close(wake[1]);
  if (lost && c) c->lost = true;
  return s;
}

std::string Server::resumeAndReport(Connection& c, bool stepOnly) {
  Stop s;
  // A step is a single call without a watcher. A Ctrl-C sent meanwhile waits in the socket and is
  // then ignored as an interrupt to a stopped target.
  if (stepOnly) {
    s = target_.step();
  } else {
    s = runWatched(&c, nullptr);
  }
  // Kept so that a later '?' repeats this stop without running anything.
  c.lastStop = s;
  if (s.kind == StopKind::Exited) {
    c.exited = s;
    log(fmt::format("the program ended with status {}{}{}", s.exitStatus, s.message.empty() ? "" : ": ",
                    s.message));
  } else if (s.kind == StopKind::Exception && !s.message.empty()) {
    log(fmt::format("stopped at an exception entry: {}", s.message));
  }
  return stopReply(s);
}

std::string Server::querySupported(Connection&, std::string_view q) {
  const size_t colon = q.find(':');
  // The debugger lists its features after the colon, separated by ';'. Without a colon the list is
  // one empty part, which matches nothing.
  for (auto f : split(colon == std::string_view::npos ? std::string_view() : q.substr(colon + 1), ';'))
    if (f == "swbreak+") swbreak_ = true;
  // PacketSize is in hex: a limit of 4096 bytes is announced as 1000.
  return fmt::format("PacketSize={:x};qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+",
                     options_.maxPacket);
}

std::string Server::queryNoAck(Connection& c, std::string_view) {
  // Takes effect at once. The '+' for this very packet has been sent already by onEvent, and a '+'
  // that the debugger still returns for the "OK" is ignored there.
  c.noAck = true;
  return "OK";
}

std::string Server::queryFeatures(Connection&, std::string_view q) {
  const auto rest = q.substr(std::strlen("qXfer:features:read:"));
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return kErrMalformed;
  if (rest.substr(0, colon) != "target.xml") return "E00";
  const auto al = addrLen(rest.substr(colon + 1));
  if (!al) return kErrMalformed;
  const std::string& xml = targetDescriptionXml();
  // An offset at or past the end means the debugger has everything; 'l' with no data closes the
  // transfer.
  if (al->first >= xml.size()) return "l";
  // Each chunk, escaped, must fit in a packet with its 'm'/'l' in front.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(al->second, (options_.maxPacket - 1) / 2));
  // With a packet size of 4096 a chunk has at most 2047 bytes. Should every one need an escape,
  // that makes 4094 characters, plus the leading letter 4095. 'm' tells the debugger to ask again
  // from the next offset, 'l' that this was the last chunk.
  std::string chunk = xml.substr(al->first, want);
  const bool last = al->first + chunk.size() >= xml.size();
  return (last ? "l" : "m") + escapeBinary(chunk);
}

// Drops the six characters of "qRcmd,"; the rest is the command line in hex.
std::string Server::queryMonitor(Connection& c, std::string_view q) { return handleMonitor(c, q.substr(6)); }

// The first action that applies to the one thread decides, and the rest are not looked at:
// "vCont;s:1;c" steps and never reaches the 'c'. If no action applies, the packet is answered as
// malformed.
std::string Server::queryVCont(Connection& c, std::string_view q) {
  if (c.exited) return kErrNoProcess;
  for (auto action : split(q.substr(6), ';')) {
    const size_t colon = action.find(':');
    const auto thread = colon == std::string_view::npos ? std::string_view() : action.substr(colon + 1);
    if (!thread.empty() && thread != "1" && thread != "-1" && thread != "p1.1" && thread != "p1.-1")
      continue;  // another thread: there is none
    const auto verb = action.substr(0, colon);
    if (verb.empty()) return kErrMalformed;
    // The signal number must be valid hex, but as with the 'C' and 'S' packets it is not
    // delivered.
    if ((verb[0] == 'C' || verb[0] == 'S') && !parseHex(verb.substr(1))) return kErrMalformed;
    if ((verb[0] == 'c' || verb[0] == 's' || verb[0] == 't') && verb.size() != 1) return kErrMalformed;
    switch (verb[0]) {
      case 'c': case 'C': return resumeAndReport(c, false);
      case 's': case 'S': return resumeAndReport(c, true);
      case 't': return "T00thread:1;";  // stopped already: all-stop has nothing else to stop
      default: return kErrMalformed;
    }
  }
  return kErrMalformed;
}

std::string Server::queryKill(Connection& c, std::string_view) {
  log(fmt::format("debugger at {} killed the target", c.peer));
  c.end = c.exited ? SessionEnd::Exited : SessionEnd::Killed;
  return "OK";
}

std::string Server::handleQuery(Connection& c, const std::string& p) {
  using Handler = std::string (Server::*)(Connection&, std::string_view);
  struct Query {
    std::string_view text;
    // Texts that take no arguments are compared whole: as a prefix, "qC" would also catch other
    // packets that begin with those letters, such as "qCRC:".
    bool prefix;         // the packet starts with text (else is text)
    Handler handler;     // or, without one, the fixed reply
    std::string_view reply;
  };
  static constexpr Query kQueries[] = {
      {"qSupported", true, &Server::querySupported, ""},
      {"QStartNoAckMode", false, &Server::queryNoAck, ""},
      {"qXfer:features:read:", true, &Server::queryFeatures, ""},
      {"qC", false, nullptr, "QC1"},
      {"qfThreadInfo", false, nullptr, "m1"},
      {"qsThreadInfo", false, nullptr, "l"},
      {"qAttached", true, nullptr, "1"},  // quitting the debugger detaches
      {"qSymbol::", false, nullptr, "OK"},
      {"qRcmd,", true, &Server::queryMonitor, ""},
      {"vCont?", false, nullptr, "vCont;c;C;s;S;t"},
      {"vCont;", true, &Server::queryVCont, ""},
      {"vKill", true, &Server::queryKill, ""},
  };
  const std::string_view q = p;
  for (const Query& e : kQueries)
    if (e.prefix ? q.starts_with(e.text) : q == e.text) return e.handler ? (this->*e.handler)(c, q) : std::string(e.reply);
  // The empty reply marks the query as unsupported, so the debugger can fall back to other
  // packets.
  return "";
}

// Runs one `monitor` command. Its text output is sent first as console packets, and the returned
// "OK" then completes the command, even for an unknown command, which is explained in the text.
std::string Server::handleMonitor(Connection& c, std::string_view hex) {
  const auto bytes = hexToBytes(hex);
  if (!bytes) return kErrMalformed;
  std::string line(bytes->begin(), bytes->end());
  const size_t b = line.find_first_not_of(" \t"), e = line.find_last_not_of(" \t\r\n");
  line = b == std::string::npos ? std::string() : line.substr(b, e - b + 1);

  std::string out;
  if (line == "cycles") {
    out = target_.cyclesText();
  } else if (line == "report") {
    out = target_.reportText();
  } else if (line == "reset") {
    if (c.exited) {
      out = "the program has ended; start a new run\n";
    } else {
      target_.reset();
      // The stop from before the reset no longer describes the target, so '?' now reports a plain
      // step stop at the reset vector.
      c.lastStop = Stop{StopKind::Step};
      out = "the board is reset and the CPU at the reset vector; run `maintenance flush register-cache` "
            "if registers are shown\n";
    }
  } else if (line.empty() || line == "help") {
    out = "monitor commands: cycles (modelled cycles and PMCCNTR), reset (the board to power-on), "
          "report (the run summary so far)\n";
  } else {
    out = fmt::format("unknown monitor command '{}'; try: cycles, reset, report\n", line);
  }
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  // Console output goes in 'O' packets of at most a packet's size; the command's reply is "OK".
  const size_t per = (options_.maxPacket - 1) / 2;
  // Each byte becomes two hex digits after the 'O': with a packet size of 4096, 2047 bytes fill
  // 4095 characters, and an output of 5000 bytes goes out in three packets. A lost connection ends
  // the loop early.
  for (size_t at = 0; at < out.size() && !c.lost; at += per)
    send(c, frame("O" + bytesToHex(std::string_view(out).substr(at, per))));
  return "OK";
}

}  // namespace rm46::gdb
