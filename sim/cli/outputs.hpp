#pragma once
// The command line's outputs: standard error and the files it writes, each checked, so that an
// output that cannot be written ends the run with a message naming it and the system's reason
// instead of an uncaught exception or a silently empty file.
#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// An output written whole or not at all: a unique temporary file beside `path` (mkstemp: created
// anew, never through a link), made by the constructor so that a path that cannot be written is
// refused before the run; commit() flushes it to the disk, checks every write and renames it over
// `path`. Dropped uncommitted, it is removed and `path` is left as it was. A path that is a
// symbolic link has the file it names replaced (the link stays); a path that exists and is not a
// regular file (a FIFO, /dev/stdout, /dev/null) is written in place. Throws std::runtime_error
// naming `what` and the path.
class OutputFile {
 public:
  OutputFile(std::string path, std::string what);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int fd() const { return fd_; }
  // A stdio stream over fd() (made at the first call); its errors surface in commit().
  std::FILE* stream();
  void write(std::string_view text);  // throws
  void commit();                      // throws
  void commit(std::string_view text) { write(text); commit(); }
  const std::string& path() const { return path_; }

 private:
  [[noreturn]] void fail(int err, const char* doing);
  std::string path_, what_, temp_;
  int fd_ = -1;
  std::FILE* stream_ = nullptr;
};

// The files of one run, checked before anything is written: an output must not be one of the
// inputs (the same file: device and inode) nor the same file as another output of the run (also
// through a link or another spelling of the path), and an existing output must be writable.
// Character devices (/dev/null, a terminal) may take more than one output.
class OutputCheck {
 public:
  void input(const std::string& path, std::string what);   // "the image", "input"
  // Throws std::runtime_error naming the option, the path and what it collides with.
  void output(const std::string& path, std::string option);

 private:
  struct File {
    std::string what, identity;  // identity: "dev:ino" of an existing file, else its canonical path
  };
  std::vector<File> inputs_, outputs_;
};

}  // namespace rm46::cli
