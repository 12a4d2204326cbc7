#pragma once
// A sweep capture (docs/line-protocol.md): reading it from bytes, file, standard input or a serial
// device, and the results it holds.
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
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

// One checked line's fields: the tag, positional words, key=value pairs; the accessors throw a
// CaptureError naming the line.
struct Line {
  int number;
  std::string text;
  std::vector<std::string> words;
  std::map<std::string, std::string> values;

  const std::string& tag() const { return words.at(0); }
  std::string word(size_t i, const char* what) const {
    if (i >= words.size()) throw CaptureError(number, std::string("no ") + what + " in \"" + text + "\"");
    return words[i];
  }
  const std::string& value(const char* key) const {
    auto it = values.find(key);
    if (it == values.end()) throw CaptureError(number, std::string("no ") + key + "= in \"" + text + "\"");
    return it->second;
  }
  unsigned count(const char* key) const {
    const std::string& v = value(key);
    char* end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(v.c_str(), &end, 10);
    if (v.empty() || *end || errno || n > 0xFFFFFFFFul || v[0] == '-')
      throw CaptureError(number, std::string(key) + "=" + v + " is not a count");
    return static_cast<unsigned>(n);
  }
  double real(const char* key) const {
    const std::string& v = value(key);
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    if (v.empty() || *end) throw CaptureError(number, std::string(key) + "=" + v + " is not a number");
    return d;
  }
};

// The checked lines of a capture between its header (included) and its closing line, found as the
// first line starting with headerTag. Throws a CaptureError for a frame that is wrong (length,
// characters, check field, line end, format version, truncation, a second capture after the end;
// kind names the capture and reader the command in the messages). checkClosing() compares the
// closing line's count and CRC with the lines: a reader calls it after it has read the contents.
struct Framed {
  std::vector<Line> lines;
  unsigned count = 0;
  std::string crc, actualCrc;
  int endLine = 0;
  void checkClosing() const;
};
Framed readFramed(const std::string& bytes, const std::string& headerTag, const std::string& kind,
                  const std::string& reader);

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
