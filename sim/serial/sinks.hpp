#pragma once
// Where serial output goes besides the simulator's capture buffer: stdout, a file, a pseudo-terminal.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace rm46::sim {

class SerialSink {
 public:
  virtual ~SerialSink() = default;
  virtual void put(uint8_t byte) = 0;
  virtual void flush() {}
  // Bytes discarded on purpose, as a disconnected cable would lose them (a port nobody reads).
  virtual uint64_t dropped() const { return 0; }
  // Empty while every write succeeded; else names the output and the system's reason. From the
  // first failed write on the sink discards what follows.
  const std::string& error() const { return error_; }
  // Called once, at the first failed write, with error() (e.g. to end the run).
  std::function<void(const std::string&)> onError;

 protected:
  void failed(std::string message) {
    if (!error_.empty()) return;
    error_ = std::move(message);
    if (onError) onError(error_);
  }

 private:
  std::string error_;
};
std::shared_ptr<SerialSink> makeStdoutSink();
// Writes to a stream that stays the caller's (a file's temporary, to be renamed when the run ends).
std::shared_ptr<SerialSink> makeStreamSink(std::FILE* f, std::string label);
// Opens a pseudo-terminal and keeps it open for the simulator's lifetime; path() is the slave side.
// While no terminal has it open (or one stops reading) bytes are dropped, not queued: the board
// never waits for a terminal, and one that attaches sees the output from then on.
class PtySink : public SerialSink {
 public:
  virtual const std::string& path() const = 0;
  // Blocks until a terminal program has opened path() (true) or timeoutMs has passed (false).
  virtual bool waitForTerminal(int timeoutMs) = 0;
  // At the end: waits until an attached terminal has read everything sent, at most timeoutMs;
  // false if bytes were still unread then.
  virtual bool drain(int timeoutMs) = 0;
};
std::shared_ptr<PtySink> makePtySink();  // throws std::runtime_error

}  // namespace rm46::sim
