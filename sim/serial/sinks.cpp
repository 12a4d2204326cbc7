// Serial sinks: where the characters of the SCI/LIN transmitter go besides the capture buffer.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "serial/sinks.hpp"

namespace rm46::sim {

namespace {

// Writes to a stream that stays its owner's: standard output, or a file's temporary that the
// command line renames into place (and closes) at the end.
class FileSink : public SerialSink {
 public:
  FileSink(std::FILE* f, std::string label) : f_(f), label_(std::move(label)) {}
  void put(uint8_t b) override {
    if (!error().empty()) return;
    if (std::fputc(b, f_) == EOF) return fail();
    if (b == '\n' || b == '\r') flush();
  }
  void flush() override {
    if (error().empty() && std::fflush(f_) != 0) fail();
  }

 private:
  void fail() { failed(fmt::format("cannot write serial output to {}: {}", label_, std::strerror(errno))); }

  std::FILE* f_;
  std::string label_;
};

class PtySinkImpl : public PtySink {
 public:
  PtySinkImpl() {
    fd_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd_ < 0 || grantpt(fd_) != 0 || unlockpt(fd_) != 0)
      throw std::runtime_error(fmt::format("cannot open a pseudo-terminal: {}", std::strerror(errno)));
    const char* n = ptsname(fd_);
    if (!n) throw std::runtime_error(fmt::format("cannot name the pseudo-terminal: {}", std::strerror(errno)));
    path_ = n;
    termios t{};
    if (tcgetattr(fd_, &t) == 0) {  // raw: bytes go out exactly as the board sends them
      cfmakeraw(&t);
      tcsetattr(fd_, TCSANOW, &t);
    }
    // Writes never block: a full queue means the terminal is not reading.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    // Open and close the other side once: from then on the master reports hang-up until a
    // terminal program opens it, which is how a terminal is seen to arrive and leave.
    int s = open(path_.c_str(), O_RDWR | O_NOCTTY);
    if (s >= 0) close(s);
  }
  bool waitForTerminal(int timeoutMs) override {
    for (int waited = 0; waited <= timeoutMs; waited += 50) {
      if (attached()) return true;
      usleep(50 * 1000);
    }
    return false;
  }
  ~PtySinkImpl() override {
    if (fd_ >= 0) close(fd_);
  }
  void put(uint8_t b) override {
    if (!attached()) {
      ++dropped_;
      return;
    }
    // An attached terminal that reads holds the board back as long as it needs; one that has
    // stopped reading for kStallMs loses bytes, as a line would, until it reads again.
    int waitMs = stalled_ ? 0 : kStallMs;
    for (;;) {
      ssize_t n = ::write(fd_, &b, 1);
      if (n == 1) {
        stalled_ = false;
        return;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EIO) {
        failed(fmt::format("cannot write serial output to {}: {}", path_, std::strerror(errno)));
        return;
      }
      pollfd p{fd_, POLLOUT, 0};
      if (waitMs <= 0 || poll(&p, 1, waitMs) <= 0 || (p.revents & POLLHUP)) break;
      waitMs = 0;  // space again: one more try, then give up on this byte
    }
    stalled_ = true;
    ++dropped_;
  }
  bool drain(int timeoutMs) override {
    if (!attached()) return true;
    // What the terminal has not read yet is queued on the terminal's side of the pair.
    int s = open(path_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (s < 0) return true;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Empty at two looks 50 ms apart: a byte can be between the two sides at the first.
    int unread = 0, empty = 0;
    while (empty < 2 && std::chrono::steady_clock::now() < until) {
      if (ioctl(s, FIONREAD, &unread) != 0) break;
      empty = unread ? 0 : empty + 1;
      usleep(50 * 1000);
    }
    close(s);
    return unread == 0;
  }
  uint64_t dropped() const override { return dropped_; }
  const std::string& path() const override { return path_; }

 private:
  static constexpr int kStallMs = 2000;

  bool attached() const {
    pollfd p{fd_, POLLOUT, 0};
    return poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
  }

  int fd_ = -1;
  std::string path_;
  uint64_t dropped_ = 0;
  bool stalled_ = false;
};

}  // namespace

std::shared_ptr<SerialSink> makeStdoutSink() { return std::make_shared<FileSink>(stdout, "standard output"); }

std::shared_ptr<SerialSink> makeStreamSink(std::FILE* f, std::string label) {
  return std::make_shared<FileSink>(f, std::move(label));
}

std::shared_ptr<PtySink> makePtySink() { return std::make_shared<PtySinkImpl>(); }

}  // namespace rm46::sim
