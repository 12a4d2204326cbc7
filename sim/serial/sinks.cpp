// Serial sinks: where the characters of the SCI/LIN transmitter go besides the capture buffer.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "board/simulator.hpp"

namespace rm46::sim {

namespace {

class FileSink : public SerialSink {
 public:
  FileSink(std::FILE* f, bool own) : f_(f), own_(own) {}
  ~FileSink() override {
    if (own_) std::fclose(f_);
    else std::fflush(f_);
  }
  void put(uint8_t b) override {
    std::fputc(b, f_);
    if (b == '\n' || b == '\r') std::fflush(f_);
  }
  void flush() override { std::fflush(f_); }

 private:
  std::FILE* f_;
  bool own_;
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
    // Open and close the other side once: from then on the master reports hang-up until a
    // terminal program opens it, which is how waitForTerminal() sees one arrive.
    int s = open(path_.c_str(), O_RDWR | O_NOCTTY);
    if (s >= 0) close(s);
  }
  bool waitForTerminal(int timeoutMs) override {
    for (int waited = 0; waited <= timeoutMs; waited += 50) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) return true;
      usleep(50 * 1000);
    }
    return false;
  }
  ~PtySinkImpl() override {
    if (fd_ >= 0) close(fd_);
  }
  void put(uint8_t b) override {
    for (;;) {
      ssize_t n = ::write(fd_, &b, 1);
      if (n == 1 || (n < 0 && errno != EINTR)) break;
    }
  }
  const std::string& path() const override { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace

std::shared_ptr<SerialSink> makeStdoutSink() { return std::make_shared<FileSink>(stdout, false); }

std::shared_ptr<SerialSink> makeFileSink(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error(fmt::format("cannot open serial output file {}: {}", path, std::strerror(errno)));
  return std::make_shared<FileSink>(f, true);
}

std::shared_ptr<PtySink> makePtySink() { return std::make_shared<PtySinkImpl>(); }

}  // namespace rm46::sim
