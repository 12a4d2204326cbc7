/*
 * Turns the raw bytes of a capture into checked results, and fetches those bytes from a file,
 * standard input or a serial port. Framing comes first: readFramed finds the header, checks and
 * splits each line up to the END line, and hands back the lines with the closing count and
 * checksum not yet compared. parseCapture then walks those lines with one index, in the order the
 * image sends them, and calls checkClosing last, so that a misplaced line is reported at its own
 * number and not as a mismatch at the end. Refused content raises a CaptureError with a line
 * number; trouble with a file or device is a plain std::runtime_error.
 */
#include "capture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace rm46bench {

// The inner call with Z_NULL yields zlib's starting value, 0, which is also the result for an
// empty string.
uint32_t crc32Of(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The reference points into classes, so it lasts only while this Results lives and the vector is
// left unchanged. The first class of that name wins.
const InputClass& Results::classNamed(const std::string& name) const {
  for (const InputClass& c : classes)
    if (c.name == name) return c;
  throw std::runtime_error("no input class " + name);
}

namespace {

constexpr size_t kLineMax = 79;
const std::string kHeaderTag = "RM46SWEEP ";

// A token with '=' after its first character becomes a key and value; the others keep their order
// in words. Pairs take no position: "L c lo=-1 hi=1" gives words {L, c}, so word(1) is "c"
// wherever the pairs stand. A repeated key keeps its last value.
Line splitLine(int number, const std::string& text) {
  Line f{number, text, {}, {}};
  std::istringstream in(text);
  std::string w;
  while (in >> w) {
    const size_t eq = w.find('=');
    if (eq == std::string::npos || eq == 0) {
      f.words.push_back(w);
    } else {
      f.values[w.substr(0, eq)] = w.substr(eq + 1);
    }
  }
  // Line::tag() reads words.at(0), so a blank line or one of pairs alone has to be refused here.
  if (f.words.empty()) throw CaptureError(number, "no tag");
  return f;
}

// Checks a line's frame: length, characters, its check field. Returns the text before the check.
std::string checkedText(int number, const std::string& line) {
  // The limit applies to the line as received, check field included and line end excluded.
  if (line.size() > kLineMax)
    throw CaptureError(number, std::to_string(line.size()) + " characters, more than " + std::to_string(kLineMax));
  // Read as unsigned char, so that a byte above 0x7F compares as a large value and not as a
  // negative one.
  for (unsigned char ch : line)
    if (ch < 0x20 || ch > 0x7E) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x", ch);
      throw CaptureError(number, std::string("garbled: byte ") + hex + " is not printable");
    }
  // Searched from the right because the text itself may contain " *". The 6 is the space, the star
  // and four hex digits.
  const size_t star = line.rfind(" *");
  if (star == std::string::npos || line.size() - star != 6)
    throw CaptureError(number, "garbled: no check field \" *XXXX\" at the end of \"" + line + "\"");
  const std::string text = line.substr(0, star);
  const std::string given = line.substr(star + 2);
  char want[8];
  // The check is the low 16 bits of the text's CRC-32 in lower-case hex: 0x1234abcd gives "abcd".
  // It is compared as a string, so upper-case digits are refused.
  std::snprintf(want, sizeof want, "%04x", static_cast<unsigned>(crc32Of(text) & 0xFFFFu));
  if (given != want)
    throw CaptureError(number, "garbled: check " + given + " does not match the text (" + want + "): \"" + text + "\"");
  return text;
}

}  // namespace

Framed readFramed(const std::string& bytes, const std::string& headerTag, const std::string& kind,
                  const std::string& reader) {
  size_t start = std::string::npos;
  // The tag counts only at the very start or right after a line-end byte; one in the middle of
  // earlier output is passed over.
  for (size_t at = bytes.find(headerTag); at != std::string::npos; at = bytes.find(headerTag, at + 1)) {
    if (at == 0 || bytes[at - 1] == '\r' || bytes[at - 1] == '\n') {
      start = at;
      break;
    }
  }
  if (start == std::string::npos)
    throw CaptureError(1, "no header line (\"" + headerTag + "...\"): not a " + kind + ", or its start was lost");

  // The lines, each ended by "\n\r".
  Framed fr;
  std::vector<Line>& lines = fr.lines;
  size_t at = start;
  bool closed = false;
  size_t endAt = 0;
  while (!closed) {
    const int number = static_cast<int>(lines.size()) + 1;
    if (at >= bytes.size())
      throw CaptureError(number, "missing: the capture ends after " + std::to_string(lines.size()) +
                                     " lines without the closing line (truncated)");
    const size_t nl = bytes.find('\n', at);
    // The byte after '\n' must be there too: a capture cut between '\n' and '\r' is reported as
    // truncated, not as garbled.
    if (nl == std::string::npos || nl + 1 >= bytes.size())
      throw CaptureError(number, "incomplete: the capture ends inside this line (truncated)");
    if (bytes[nl + 1] != '\r') throw CaptureError(number, "garbled: the line end is not \"\\n\\r\"");
    const std::string text = checkedText(number, bytes.substr(at, nl - at));
    Line f = splitLine(number, text);
    // An unknown version says nothing about the rest: refused before anything else is checked.
    if (number == 1 && f.value("format") != std::to_string(kFormatVersion))
      throw CaptureError(1, "unknown format version " + f.value("format") + " (this reader knows version " +
                                std::to_string(kFormatVersion) + ")");
    if (f.tag() == "END") {
      // The END line is kept out of lines, and endAt marks its first byte, so count and checksum
      // both cover the header up to the line end before END.
      closed = true;
      fr.count = f.count("lines");
      fr.crc = f.value("crc");
      fr.endLine = number;
      endAt = at;
    } else {
      lines.push_back(std::move(f));
    }
    at = nl + 2;
  }
  // One capture a file: a second run's lines after the first's end are refused, not dropped.
  for (size_t h = bytes.find(headerTag, at); h != std::string::npos; h = bytes.find(headerTag, h + 1)) {
    // h is never below at, which lies past a whole closing line, so h - 1 is a valid index.
    if (bytes[h - 1] != '\r' && bytes[h - 1] != '\n') continue;
    int line = fr.endLine + 1;
    for (size_t k = bytes.find("\n\r", at); k != std::string::npos && k < h; k = bytes.find("\n\r", k + 2)) ++line;
    throw CaptureError(line, "a second capture starts after the closing line (line " + std::to_string(fr.endLine) +
                                 ") of the first: give each capture to " + reader + " on its own");
  }
  char crc[16];
  // Taken over the raw bytes, so the check fields and the "\n\r" of each line are part of it.
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(crc32Of(bytes.substr(start, endAt - start))));
  fr.actualCrc = crc;
  return fr;
}

// The count is compared first, because a lost line would upset the checksum as well and the count
// says more. The checksums are compared as text, so the closing line must give eight lower-case
// digits with leading zeros.
void Framed::checkClosing() const {
  if (count != lines.size())
    throw CaptureError(endLine, "the closing line counts " + std::to_string(count) + " lines before it, the capture has " +
                                    std::to_string(lines.size()) + ": lines were lost or added");
  if (crc != actualCrc)
    throw CaptureError(endLine, "the closing line's checksum " + crc + " does not match the " +
                                    std::to_string(lines.size()) + " lines before it (" + actualCrc + ")");
}

Results parseCapture(const std::string& bytes) {
  const Framed fr = readFramed(bytes, kHeaderTag, "sweep capture", "rm46bench read");
  const std::vector<Line>& lines = fr.lines;
  Results r;
  // Only copied at this point; checkClosing at the end is what confirms both.
  r.lines = fr.count;
  r.crc = fr.crc;

  // The contents, in the order the image sends them.
  size_t i = 0;
  // Consumes the line at i if it has the expected tag, and throws otherwise. The references stay
  // valid while later lines are fetched, since fr.lines no longer grows. Past the last line, the
  // error names the number of the closing line.
  auto next = [&](const char* tag, const char* what) -> const Line& {
    if (i >= lines.size()) throw CaptureError(static_cast<int>(lines.size()) + 1, std::string("expected ") + what);
    const Line& f = lines[i];
    if (f.tag() != tag) throw CaptureError(f.number, std::string("expected ") + what + ", found \"" + f.text + "\"");
    ++i;
    return f;
  };
  {
    const Line& h = lines.at(0);
    if (h.tag() != "RM46SWEEP") throw CaptureError(1, "not the header line");
    r.format = kFormatVersion;
    r.build = h.value("build");
    r.cpuHz = h.count("cpu_hz");
    i = 1;
  }
  {
    const Line& v = next("V", "the compiler line (V)");
    // Taken from the text, not from words, so that spacing and any '=' survive; substr(2) drops
    // the tag and its space.
    r.compiler = v.text.substr(2);
  }
  // There may be no F line at all; several are joined with one space each.
  while (i < lines.size() && lines[i].tag() == "F") {
    r.flags += (r.flags.empty() ? "" : " ") + lines[i].text.substr(2);
    ++i;
  }
  {
    const Line& o = next("O", "the overhead line (O)");
    r.overheadN = o.count("n");
    r.overheadMin = o.count("min");
    r.overheadMax = o.count("max");
  }
  // Each K line must be followed at once by the L line of the same class, or the capture is
  // refused.
  while (i < lines.size() && lines[i].tag() == "K") {
    const Line& k = lines[i++];
    InputClass c;
    c.name = k.word(1, "class name");
    c.unit = k.word(2, "unit");
    c.spread = k.word(3, "spread");
    c.draw = k.word(4, "draw");
    const std::string scored = k.word(5, "scored/unscored");
    if (scored != "scored" && scored != "unscored") throw CaptureError(k.number, "\"" + scored + "\" is neither scored nor unscored");
    c.scored = scored == "scored";
    c.grid = k.count("grid");
    c.random = k.count("rand");
    c.seed = k.value("seed");
    const Line& l = next("L", "the range line (L) of the class");
    if (l.word(1, "class name") != c.name) throw CaptureError(l.number, "range of " + l.words[1] + " after class " + c.name);
    c.lo = l.real("lo");
    c.hi = l.real("hi");
    r.classes.push_back(c);
  }
  if (r.classes.empty()) throw CaptureError(static_cast<int>(i) + 1, "expected the class lines (K)");

  // A result is a C line and a T line; a scored class adds an A and U pair for each output and
  // then its B lines. After an unscored class the next C line follows directly.
  while (i < lines.size()) {
    const Line& c = next("C", "a class result line (C)");
    Row row;
    row.routine = c.word(1, "routine");
    row.cls = c.word(2, "class");
    // Points into r.classes, which is complete by now, so the pointer holds while rows are added.
    const InputClass* cls = nullptr;
    for (const InputClass& k : r.classes)
      if (k.name == row.cls) cls = &k;
    if (!cls) throw CaptureError(c.number, "class " + row.cls + " was not described by a K line");
    row.n = c.count("n");
    row.cold = c.count("cold");
    row.min = c.count("min");
    row.avg = c.real("avg");
    row.max = c.count("max");
    // A class with grid=1000 and rand=500 must show n=1500 for each routine run on it.
    if (row.n != cls->grid + cls->random)
      throw CaptureError(c.number, "n=" + std::to_string(row.n) + " but class " + cls->name + " has " +
                                       std::to_string(cls->grid + cls->random) + " points");
    const Line& t = next("T", "the line of the input at the maximum (T)");
    if (t.word(1, "routine") != row.routine || t.word(2, "class") != row.cls)
      throw CaptureError(t.number, "belongs to another routine or class than line " + std::to_string(c.number));
    row.xmax = t.real("xmax");
    if (cls->scored) {
      // arm_sin_cos_f32 yields a sine and a cosine, each with its own error lines.
      const size_t outputs = row.routine == "arm_sin_cos_f32" ? 2 : 1;
      for (size_t o = 0; o < outputs; ++o) {
        const Line& a = next("A", "a largest absolute error line (A)");
        const Line& u = next("U", "a largest ulp error line (U)");
        // The U line must name the same output as the A line, because one Worst joins figures from
        // both.
        for (const Line* f : {&a, &u})
          if (f->word(1, "routine") != row.routine || f->word(2, "class") != row.cls || f->word(3, "output") != a.words[3])
            throw CaptureError(f->number, "belongs to another routine, class or output than line " + std::to_string(c.number));
        Worst w{a.real("abs"), a.real("x"), u.real("ulp"), u.real("x")};
        row.errors[a.words[3]] = w;
      }
      for (int b = 0; b < kBins; ++b) {
        const Line& f = next("B", "a bin line (B)");
        // Bins must arrive in order, "00" to "15", which makes the position in row.bins the bin
        // number.
        char idx[4];
        std::snprintf(idx, sizeof idx, "%02d", b);
        if (f.word(1, "routine") != row.routine || f.word(2, "class") != row.cls || f.word(3, "bin") != idx)
          throw CaptureError(f.number, std::string("expected bin ") + idx + " of " + row.routine + " " + row.cls);
        row.bins.push_back({f.count("n"), f.count("min"), f.count("max"), f.real("err")});
      }
    }
    r.rows.push_back(std::move(row));
  }

  // Every line in place: now whether any was lost, added or changed unnoticed.
  fr.checkClosing();
  return r;
}

std::string readFile(const std::string& path) {
  if (path == "-") return std::string(std::istreambuf_iterator<char>(std::cin), {});
  // Binary, so that the "\n\r" line ends which readFramed insists on arrive untranslated.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open capture " + path + ": " + std::strerror(errno));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string readDevice(const std::string& path, double firstSeconds, double idleSeconds) {
  // O_NOCTTY keeps the port from becoming the controlling terminal, and O_NONBLOCK keeps open from
  // waiting for a carrier signal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw std::runtime_error("cannot open serial device " + path + ": " + std::strerror(errno));
  // Closes the descriptor on each way out, the throws included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  termios t{};
  // Fails for anything that is not a terminal, which is how an ordinary file is refused.
  if (tcgetattr(fd, &t) != 0) throw std::runtime_error(path + " is not a serial device: " + std::strerror(errno));
  // Raw mode also turns off carriage return and newline translation, which would break the
  // line-end check.
  cfmakeraw(&t);
  t.c_cflag &= ~(PARENB | CSIZE | CRTSCTS);
  // CSTOPB selects two stop bits; CLOCAL ignores the modem control lines.
  t.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  // With both at zero read returns at once with what is there; the waiting is left to poll.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (cfsetispeed(&t, B9600) != 0 || cfsetospeed(&t, B9600) != 0 || tcsetattr(fd, TCSANOW, &t) != 0)
    throw std::runtime_error("cannot set " + path + " to 9600 baud 8N2: " + std::strerror(errno));

  std::string data;
  // Evaluated anew each round: firstSeconds until a byte has arrived, idleSeconds from then on.
  const auto timeout = [&] { return data.empty() ? firstSeconds : idleSeconds; };
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The wait restarts after each read, so it limits silence and not the length of the whole
    // transfer.
    const int ready = ::poll(&p, 1, static_cast<int>(timeout() * 1000));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw std::runtime_error("reading " + path + ": " + std::strerror(errno));
    if (ready == 0) {
      if (data.empty())
        throw std::runtime_error("nothing arrived on " + path + " in " + std::to_string(static_cast<int>(firstSeconds)) +
                                 " s: is the board connected and running the sweep image (reset it after starting "
                                 "rm46bench)?");
      break;  // it stopped sending; the parser says whether the capture is whole
    }
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
      // Done once a closing line has arrived whole.
      const size_t end = data.rfind("END lines=");
      if (end != std::string::npos && data.find("\n\r", end) != std::string::npos) break;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // End of file or EIO: the other side hung up (a pseudo-terminal whose simulator has exited).
    if (data.empty()) throw std::runtime_error(path + " closed before anything arrived");
    // What has arrived is returned as it is; a capture cut short is then refused by the parser.
    break;
  }
  return data;
}

}  // namespace rm46bench
