#pragma once
// A sweep capture (docs/line-protocol.md): reading it from bytes, file, standard input or a serial
// device, and the results it holds.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace rm46bench {

constexpr int kFormatVersion = 1;
constexpr int kBins = 16;

// A refused capture; the message names the line (1 = the header) and what was wrong with it.
class CaptureError : public std::runtime_error {
 public:
  CaptureError(int line, const std::string& what)
      : std::runtime_error("line " + std::to_string(line) + ": " + what), line_(line) {}
  int line() const { return line_; }

 private:
  int line_;
};

struct InputClass {
  std::string name, unit, spread, draw;
  bool scored = false;
  unsigned grid = 0, random = 0;
  std::string seed;
  double lo = 0, hi = 0;
  // The range the bins cut: the interval, or -hi to hi for the symmetric classes.
  double binLow() const { return spread == "interval" || spread == "halfopen" ? lo : -hi; }
  double binHigh() const { return hi; }
};

struct Worst {
  double abs = 0, absAt = 0, ulp = 0, ulpAt = 0;
};

struct Bin {
  unsigned n = 0, min = 0, max = 0;
  double err = 0;
};

struct Row {
  std::string routine, cls;
  unsigned n = 0, cold = 0, min = 0, max = 0;
  double avg = 0, xmax = 0;
  std::map<std::string, Worst> errors;  // by output: "sin", "cos"
  std::vector<Bin> bins;                // kBins for a scored class, none otherwise
};

struct Results {
  int format = 0;
  std::string build;
  uint64_t cpuHz = 0;
  std::string compiler, flags;
  unsigned overheadN = 0, overheadMin = 0, overheadMax = 0;
  std::vector<InputClass> classes;
  std::vector<Row> rows;
  unsigned lines = 0;  // before the closing line
  std::string crc;
  const InputClass& classNamed(const std::string& name) const;
};

// CRC-32 of the bytes (zlib's).
uint32_t crc32Of(const std::string& bytes);

// Parses a whole capture; anything before the header line is ignored (a terminal opened before
// reset), anything after the closing line too.
Results parseCapture(const std::string& bytes);

// Reads until end of file.
std::string readFile(const std::string& path);  // "-" is standard input

// Opens PATH raw at 9600 baud, 8 data bits, no parity, 2 stop bits and reads until the closing
// line has arrived, the other side hangs up, or no byte comes for idleSeconds (firstSeconds for the
// first byte). Throws std::runtime_error naming the device when it cannot be opened or set up, or
// when nothing arrives.
std::string readDevice(const std::string& path, double firstSeconds, double idleSeconds);

}  // namespace rm46bench
