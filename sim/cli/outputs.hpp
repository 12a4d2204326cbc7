#pragma once
// The command line's outputs: standard error and the files it writes, each checked, so that an
// output that cannot be written ends the run with a message naming it and the system's reason
// instead of an uncaught exception or a silently empty file.
#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace rm46::cli {

// Control characters and bytes that are not UTF-8 as \xNN, so that names read from an image
// cannot drive the terminal; newlines stay.
std::string terminalSafe(std::string_view s);

// Standard error, written with write(2). At the first failure (a write to a full device, or any
// write when fd 2 was closed at start) error() names it; later writes are dropped.
class Stderr {
 public:
  Stderr();  // call before opening any file: a closed fd 2 is taken by /dev/null
  void print(std::string_view text);  // escaped with terminalSafe()
  const std::string& error() const { return error_; }
  std::function<void(const std::string&)> onError;

 private:
  void fail(int err);
  std::string error_;
  bool closed_ = false;
};

// A stdio stream over a file descriptor whose write errors are recorded instead of thrown or lost:
// error() names `label` and the reason. The stream never reports an error to its writer.
class CheckedStream {
 public:
  CheckedStream(int fd, std::string label, bool ownFd);
  ~CheckedStream();
  std::FILE* file() const { return f_; }
  void close();  // flushes; a failure is recorded
  const std::string& error() const { return error_; }
  std::function<void(const std::string&)> onError;

 private:
  static ssize_t write(void* self, const char* buf, size_t n);
  int fd_;
  bool own_;
  std::string label_, error_;
  std::FILE* f_ = nullptr;
};

// A report written whole or not at all: a temporary file beside `path`, created by the
// constructor (so that a path that cannot be written is refused before the run), renamed over
// `path` by commit(). A path that exists and is not a regular file (a FIFO, /dev/stdout) is
// written in place. Throws std::runtime_error naming the path.
class ReportFile {
 public:
  ReportFile(std::string path, std::string what);
  ~ReportFile();
  void commit(const std::string& text);  // throws std::runtime_error naming the path and reason
  const std::string& path() const { return path_; }

 private:
  std::string path_, what_, temp_;
  int fd_ = -1;
};

// Throws std::runtime_error when `path` names the same file as `image` (device and inode).
void refuseImageAsOutput(const std::string& path, const std::string& option, const std::string& image);

}  // namespace rm46::cli
