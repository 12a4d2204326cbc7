/*
 * Carries the command line's output to its descriptors and turns failures into messages that name
 * the output. Text for standard error is escaped and written directly, while the checked stdio
 * stream passes its buffer through a callback; both keep their first error and drop what follows.
 * A regular output file is built under a temporary name and takes its real name only on commit, so
 * an abandoned run leaves the old file alone. The collision check compares file identities, and
 * inputs must be registered before the outputs they are to be compared with.
 */
#include "cli/outputs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

namespace rm46::cli {

namespace {

// Length of the UTF-8 sequence starting at s[i], 0 if it is not one (overlong forms, surrogates
// and values past U+10FFFF included).
size_t utf8Length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return uint8_t(s[k]); };
  // The bounds test makes a sequence cut off by the end of the text invalid, and lets the later
  // checks read b(i + 1) without testing again.
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  uint8_t c = b(i);
  if (c < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 could only encode values below 0x80, which are overlong, so the range
  // starts at 0xC2.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    // 0xE0 with a second byte below 0xA0 is overlong; 0xED with one from 0xA0 up is a surrogate:
    // ED A0 80 would be U+D800.
    if ((c == 0xE0 && b(i + 1) < 0xA0) || (c == 0xED && b(i + 1) >= 0xA0)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    // The same limits for four bytes: F0 8F would stay below U+10000, and F4 90 would pass
    // U+10FFFF.
    if ((c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) >= 0x90)) return 0;
    return 4;
  }
  return 0;
}

// Continues after a short write: if 4 of 10 bytes are taken, the next call offers the other 6. A
// call interrupted by a signal is repeated.
bool writeAll(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t k = ::write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

}  // namespace

std::string terminalSafe(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint8_t c = uint8_t(s[i]);
    size_t n = utf8Length(s, i);
    // C1 controls (U+0080..U+009F) are two bytes, 0xC2 0x80..0x9F
    bool c1 = n == 2 && c == 0xC2 && uint8_t(s[i + 1]) < 0xA0;
    // Only one byte is escaped before decoding resumes, so C2 9B becomes \xc2\x9b, the second byte
    // being invalid alone. Tabs and carriage returns are escaped too.
    if (n == 0 || c1 || (c < 0x20 && c != '\n') || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

Stderr::Stderr() {
  if (fcntl(2, F_GETFD) < 0) {
    // fd 2 closed: keep the next file opened from becoming standard error
    int fd = open("/dev/null", O_WRONLY);
    // open() takes the lowest free number, so with fd 0 closed as well it returns 0; the
    // descriptor is then copied to 2 and the extra one closed.
    if (fd >= 0 && fd != 2) {
      dup2(fd, 2);
      ::close(fd);
    }
    // Set even when /dev/null now holds fd 2, so that print() reports the loss.
    closed_ = true;
  }
}

void Stderr::print(std::string_view text) {
  if (!error_.empty()) return;
  if (closed_) {
    error_ = "cannot write to standard error: it is closed";
    if (onError) onError(error_);
    return;
  }
  std::string t = terminalSafe(text);
  if (!writeAll(2, t.data(), t.size())) fail(errno);
}

// The error is stored before the callback runs, so a print() made from the callback is dropped and
// cannot fail again.
void Stderr::fail(int err) {
  error_ = fmt::format("cannot write to standard error: {}", std::strerror(err));
  if (onError) onError(error_);
}

CheckedStream::CheckedStream(int fd, std::string label, bool ownFd) : fd_(fd), own_(ownFd), label_(std::move(label)) {
  cookie_io_functions_t io{};
  io.write = &CheckedStream::write;
  // The stream keeps this object's address as its cookie, so the object must stay where it is
  // while the stream is open.
  f_ = fopencookie(this, "w", io);
  if (!f_) throw std::runtime_error(fmt::format("cannot open {}: {}", label_, std::strerror(errno)));
}

CheckedStream::~CheckedStream() { close(); }

// A second call does nothing, so the destructor may follow an explicit close. The stream goes
// first because its flush still needs the descriptor.
void CheckedStream::close() {
  if (f_) std::fclose(f_);  // flushes through write()
  f_ = nullptr;
  if (own_ && fd_ >= 0 && ::close(fd_) != 0 && error_.empty())
    error_ = fmt::format("cannot write {}: {}", label_, std::strerror(errno));
  fd_ = -1;
}

ssize_t CheckedStream::write(void* self, const char* buf, size_t n) {
  auto& s = *static_cast<CheckedStream*>(self);
  if (s.error_.empty() && !writeAll(s.fd_, buf, n)) {
    s.error_ = fmt::format("cannot write {}: {}", s.label_, std::strerror(errno));
    if (s.onError) s.onError(s.error_);
  }
  return ssize_t(n);  // what cannot be written is dropped; the error is reported once, above
}

OutputFile::OutputFile(std::string path, std::string what) : path_(std::move(path)), what_(std::move(what)) {
  if (path_.empty()) throw std::runtime_error(fmt::format("cannot write {}: the path is empty", what_));
  struct stat st {};
  // A symbolic link is followed: the file it names is replaced, the link stays.
  if (lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // rename() would replace the link itself, so the path is resolved before the temporary's
    // directory is taken from it.
    if (char* real = realpath(path_.c_str(), nullptr)) {
      path_ = real;
      std::free(real);
    }
  }
  if (stat(path_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw std::runtime_error(fmt::format("cannot write {} {}: it is a directory", what_, path_));
    // Renaming needs write permission on the directory only, so without this test a read-only file
    // would be replaced.
    if (access(path_.c_str(), W_OK) != 0)
      throw std::runtime_error(fmt::format("cannot write {} {}: {}", what_, path_, std::strerror(errno)));
    // A rename would put a regular file in place of the device or FIFO. Here temp_ stays empty,
    // which tells commit() and the destructor that there is nothing to rename or remove.
    if (!S_ISREG(st.st_mode)) {
      fd_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (fd_ < 0) throw std::runtime_error(fmt::format("cannot open {} {}: {}", what_, path_, std::strerror(errno)));
      return;
    }
  }
  // The temporary shares the target's directory because rename() cannot cross file systems:
  // out/a.bin gives out/.a.bin.XXXXXX.
  size_t slash = path_.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  std::string t = dir + "." + base + ".XXXXXX";
  fd_ = mkostemp(t.data(), O_CLOEXEC);  // O_CREAT | O_EXCL: a new file, never one a link names
  if (fd_ < 0) throw std::runtime_error(fmt::format("cannot create {} {}: {}", what_, path_, std::strerror(errno)));
  temp_ = t;
}

OutputFile::~OutputFile() {
  // fclose() also closes the descriptor under the stream, so just one of the two is closed.
  if (stream_) std::fclose(stream_);
  else if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) unlink(temp_.c_str());
}

void OutputFile::fail(int err, const char* doing) {
  throw std::runtime_error(fmt::format("cannot {} {} {}: {}", doing, what_, path_, std::strerror(err)));
}

std::FILE* OutputFile::stream() {
  if (!stream_ && fd_ >= 0) {
    stream_ = fdopen(fd_, "wb");
    if (!stream_) fail(errno, "write");
  }
  return stream_;
}

void OutputFile::write(std::string_view text) {
  if (fd_ < 0) fail(EBADF, "write");
  // Flushed first, so that this text lands after what the stream has buffered.
  if (stream_ && std::fflush(stream_) != 0) fail(errno, "write");
  if (!writeAll(fd_, text.data(), text.size())) fail(errno, "write");
}

void OutputFile::commit() {
  if (fd_ < 0) fail(EBADF, "write");
  // ferror() may report an earlier failure whose errno is gone; errno then stays 0 and EIO is
  // reported.
  errno = 0;
  if (stream_ && (std::fflush(stream_) != 0 || std::ferror(stream_))) fail(errno ? errno : EIO, "write");
  if (!temp_.empty()) {
    // mkostemp() creates the file with mode 0600; this gives it the usual one, 0644 under umask
    // 022. The umask can only be read by setting it, hence the second call.
    fchmod(fd_, 0666 & ~[] { mode_t m = umask(0); umask(m); return m; }());
    // Data reaches the disk before the rename, so the final name does not appear ahead of its
    // contents.
    if (fsync(fd_) != 0) fail(errno, "write");
  }
  int closed = stream_ ? std::fclose(stream_) : ::close(fd_);
  // Cleared before the result is checked, so the destructor does not close again when fail()
  // throws; temp_ is still set and gets removed.
  stream_ = nullptr;
  fd_ = -1;
  if (closed != 0) fail(errno, "write");
  if (temp_.empty()) return;
  if (rename(temp_.c_str(), path_.c_str()) != 0) fail(errno, "write");
  temp_.clear();
}

namespace {

// What makes two paths one file: device and inode when it exists, else the canonical path.
std::string identity(const std::string& path, bool* charDevice = nullptr) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (charDevice) *charDevice = S_ISCHR(st.st_mode);
    return fmt::format("{}:{}", uint64_t(st.st_dev), uint64_t(st.st_ino));
  }
  std::error_code ec;
  // Resolves what exists of the path and normalizes the rest, so ./a.bin and a.bin match before
  // either is created.
  std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  return ec ? path : p.string();
}

}  // namespace

void OutputCheck::input(const std::string& path, std::string what) {
  inputs_.push_back(File{std::move(what), identity(path)});
}

void OutputCheck::output(const std::string& path, std::string option) {
  bool device = false;
  const std::string id = identity(path, &device);
  for (const File& f : inputs_)
    if (f.identity == id)
      throw std::runtime_error(fmt::format("{} {} is {}; refusing to overwrite it", option, path, f.what));
  // Only sharing between outputs is allowed for a character device; one that is also an input was
  // refused above.
  if (!device)
    for (const File& f : outputs_)
      if (f.identity == id)
        throw std::runtime_error(
            fmt::format("{} {} is also the file of {}: each output needs a file of its own", option, path, f.what));
  outputs_.push_back(File{option, id});
}

}  // namespace rm46::cli
