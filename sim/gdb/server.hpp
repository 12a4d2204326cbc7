#pragma once
// GDB remote serial protocol server for one debugger at a time, on 127.0.0.1 only.
//
//   rm46::gdb::Server server(target, {.port = 0});   // binds now; throws std::runtime_error
//   rm46::gdb::Session s = server.serve();            // prints the listening line, then serves
//   switch (s.end) { ... }                            // detached: run on without the debugger
//
// While the target runs, a second thread watches the socket and only sets the stop flag the target
// polls (Ctrl-C, a disconnect); the board pays one relaxed atomic load per check and nothing when
// no server exists.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gdb/packet.hpp"
#include "gdb/target.hpp"

struct pollfd;

namespace rm46::gdb {

struct ServerOptions {
  uint16_t port = 0;               // 0: the system picks a free one (port() tells which)
  size_t maxPacket = kMaxPacket;   // payload limit advertised and enforced
  // What happened that the user should know (protocol errors, refused connections, disconnects).
  // Default: "rm46sim: gdb: MESSAGE" on stderr.
  std::function<void(std::string_view)> log;
  // Asked when a signal interrupts a wait (the program's SIGINT/SIGTERM handler has run): true ends
  // the wait for a debugger, or the session with the target stopped, as a detach would.
  std::function<bool()> interrupted;
  // A reply the debugger takes nothing of for this long (it stopped reading) drops it as a
  // disconnect would; a signal ends the wait at once.
  int sendStallMs = 10'000;
};

enum class SessionEnd : uint8_t {
  Detached,      // the debugger detached ('D'): breakpoints are gone, the run goes on without it
  Disconnected,  // the connection closed without a detach: the same as Detached, but said on log
  Killed,        // the debugger killed the target ('k' / vKill): end the simulator now
  Exited,        // the program ended (the debugger, if one was attached, was told: W)
};

struct Session {
  SessionEnd end = SessionEnd::Detached;
  int exitStatus = 0;     // for Exited
  bool attached = false;  // a debugger attached at all
};

class Server {
 public:
  Server(Target& target, ServerOptions options);  // throws std::runtime_error naming the port
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const { return port_; }
  // Prints "rm46sim: gdb server listening on 127.0.0.1:PORT" on stderr (flushed), then either
  // waits for a debugger with the target held where it is (waitForDebugger), or runs the target
  // until one attaches (which stops it) or the program ends. Serves the debugger until the session
  // ends. The listening socket is closed on return; a Server serves once.
  Session serve(bool waitForDebugger = true);

 private:
  struct Connection;
  void log(std::string_view message) const;
  void refuseSecond() const;
  int acceptDebugger();  // the connection's fd, or -1 (said on log)
  // poll() until one of `fds` is ready (true) or the run is asked to end by a signal (false).
  bool waitReadable(pollfd* fds, unsigned count);
  // Runs the target with a second thread watching the sockets: Ctrl-C or the loss of `c` stop it;
  // with no `c`, a debugger connecting is accepted into *accepted and stops it; with `c`, a second
  // one is refused.
  Stop runWatched(Connection* c, int* accepted);
  // Sends to the debugger; false when it could not (c.lost, and c.end when it stalled or a signal
  // came), said on log.
  bool send(Connection& c, std::string_view data);
  // Until a debugger attaches (fd, and `first`, what it is told at '?'); a session without one
  // when it ended first (interrupted, or the program ended).
  std::optional<Session> attach(bool waitForDebugger, int& fd, Stop& first);
  // What the debugger sent next, decoded (after a wait; none when interrupted or lost).
  void readEvents(Connection& c, std::vector<Event>& events);
  void onEvent(Connection& c, const Event& e);
  // Handles one packet through the table of handlers, sends its reply, and may end the session.
  void handle(Connection& c, const std::string& packet);
  struct Request {
    char cmd;               // the packet's first character
    std::string_view args;  // the rest
    const std::string& packet;
  };
  using Reply = std::optional<std::string>;  // nullopt: no reply at all
  Reply onStopQuery(Connection& c, const Request& q);
  Reply onReadRegisters(Connection& c, const Request& q);
  Reply onWriteRegisters(Connection& c, const Request& q);
  Reply onReadRegister(Connection& c, const Request& q);
  Reply onWriteRegister(Connection& c, const Request& q);
  Reply onReadMemory(Connection& c, const Request& q);
  Reply onWriteMemory(Connection& c, const Request& q);
  Reply onResume(Connection& c, const Request& q);
  Reply onDetach(Connection& c, const Request& q);
  Reply onKill(Connection& c, const Request& q);
  Reply onSelectThread(Connection& c, const Request& q);
  Reply onThreadAlive(Connection& c, const Request& q);
  Reply onPoint(Connection& c, const Request& q);
  Reply onQuery(Connection& c, const Request& q);
  std::string stopReply(const Stop& s) const;
  std::string resumeAndReport(Connection& c, bool stepOnly);
  // The q, Q and v packets, through a table of their names.
  std::string handleQuery(Connection& c, const std::string& packet);
  std::string querySupported(Connection& c, std::string_view q);
  std::string queryNoAck(Connection& c, std::string_view q);
  std::string queryFeatures(Connection& c, std::string_view q);
  std::string queryMonitor(Connection& c, std::string_view q);
  std::string queryVCont(Connection& c, std::string_view q);
  std::string queryKill(Connection& c, std::string_view q);
  std::string handleMonitor(Connection& c, std::string_view hex);
  std::string handleBreak(Connection& c, const std::string& packet, bool insert);
  void clearAllPoints(Connection& c);

  Target& target_;
  ServerOptions options_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::string peer_;      // address of the accepted debugger
  bool swbreak_ = false;  // the debugger takes swbreak/hwbreak in stop replies
};

}  // namespace rm46::gdb
