#pragma once
// Where serial output goes besides the simulator's capture buffer: stdout, a file, a pseudo-terminal.
#include <cstdint>
#include <memory>
#include <string>

namespace rm46::sim {

class SerialSink {
 public:
  virtual ~SerialSink() = default;
  virtual void put(uint8_t byte) = 0;
  virtual void flush() {}
};
std::shared_ptr<SerialSink> makeStdoutSink();
std::shared_ptr<SerialSink> makeFileSink(const std::string& path);  // throws std::runtime_error
// Opens a pseudo-terminal and keeps it open for the simulator's lifetime; path() is the slave side.
class PtySink : public SerialSink {
 public:
  virtual const std::string& path() const = 0;
  // Blocks until a terminal program has opened path() (true) or timeoutMs has passed (false).
  virtual bool waitForTerminal(int timeoutMs) = 0;
};
std::shared_ptr<PtySink> makePtySink();  // throws std::runtime_error

}  // namespace rm46::sim
