/*
 * Turns raw bytes from the debugger into protocol events, and payloads into framed text, with the
 * hex, escape and run-length codecs both directions need. Bytes enter through Decoder::feed, a
 * state machine that keeps its place between calls, so a packet may be spread over several reads.
 * After the second checksum digit, finish checks length, checksum and run-length expansion in that
 * order and emits one event. Binary escapes stay in the payload for the command handler to undo.
 */
#include "gdb/packet.hpp"

#include <fmt/format.h>

namespace rm46::gdb {
namespace {

// Returns -1 for a non-digit, so callers must test the sign before combining digits.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kHex[] = "0123456789abcdef";

bool needsEscape(char c) { return c == '#' || c == '$' || c == '}' || c == '*'; }

}  // namespace

void Decoder::feed(const uint8_t* data, size_t len, std::vector<Event>& out) {
  for (size_t i = 0; i < len; ++i) {
    const char c = static_cast<char>(data[i]);
    switch (state_) {
      case State::Idle:
        if (c == '$') {
          state_ = State::Body;
          body_.clear();
          sum_ = 0;
          raw_ = 0;
        } else if (c == '+') {
          out.push_back({Event::Ack, {}, {}});
        } else if (c == '-') {
          out.push_back({Event::Nack, {}, {}});
        } else if (c == '\x03') {
          out.push_back({Event::Interrupt, {}, {}});
        }
        // Anything else between packets is line noise; the protocol has no use for it.
        break;
      case State::Body:
        if (c == '#') {
          state_ = State::Sum1;
        } else if (c == '$') {
          // raw_ is reported before it is cleared. The state stays Body, because this '$' already
          // opens the next packet.
          out.push_back({Event::Malformed, {},
                         fmt::format("packet cut short after {} bytes by the start of another", raw_)});
          body_.clear();
          sum_ = 0;
          raw_ = 0;
        } else {
          // The sum covers the bytes as received, before any expansion or unescaping.
          sum_ = static_cast<uint8_t>(sum_ + data[i]);
          // raw_ also counts the bytes that are not stored, which is how finish() recognises an
          // overlong packet.
          if (++raw_ <= max_) body_.push_back(c);
        }
        break;
      case State::Sum1:
        sumHigh_ = c;
        state_ = State::Sum2;
        break;
      case State::Sum2: {
        // Back to Idle before the digits are checked, so a bad checksum does not leave the decoder
        // inside a packet.
        state_ = State::Idle;
        const int hi = hexDigit(sumHigh_), lo = hexDigit(c);
        if (hi < 0 || lo < 0) {
          out.push_back({Event::Malformed, {},
                         fmt::format("checksum '{}{}' is not two hex digits", sumHigh_, c)});
          break;
        }
        finish(static_cast<uint8_t>(hi * 16 + lo), out);
        break;
      }
    }
  }
}

void Decoder::finish(uint8_t received, std::vector<Event>& out) {
  // Length comes first: body_ was cut at max_, so it is incomplete even when the checksum matches.
  if (raw_ > max_) {
    out.push_back({Event::TooLong, {}, fmt::format("{} bytes, at most {} accepted", raw_, max_)});
    return;
  }
  if (received != sum_) {
    out.push_back({Event::BadChecksum, body_,
                   fmt::format("checksum {:02x} sent, {:02x} computed", received, sum_)});
    return;
  }
  std::string error;
  auto expanded = expandRunLength(body_, max_, &error);
  if (!expanded) {
    // The wording of the error picks the event type, so expandRunLength's size message must keep
    // starting with "expands".
    if (error.starts_with("expands"))
      out.push_back({Event::TooLong, {}, error});
    else
      out.push_back({Event::Malformed, {}, error});
    return;
  }
  out.push_back({Event::Packet, std::move(*expanded), {}});
}

// The payload "OK" sums to 0x4f + 0x4b = 0x9a and is framed as "$OK#9a".
std::string frame(std::string_view payload) {
  uint8_t sum = 0;
  for (char c : payload) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  std::string s;
  s.reserve(payload.size() + 4);
  s.push_back('$');
  s.append(payload);
  s.push_back('#');
  s.push_back(kHex[sum >> 4]);
  s.push_back(kHex[sum & 15]);
  return s;
}

std::string escapeBinary(std::string_view data) {
  std::string s;
  s.reserve(data.size());
  for (char c : data) {
    if (needsEscape(c)) {
      s.push_back('}');
      // '#' (0x23) is sent as 0x7d 0x03.
      s.push_back(static_cast<char>(c ^ 0x20));
    } else {
      s.push_back(c);
    }
  }
  return s;
}

std::optional<std::string> unescapeBinary(std::string_view data) {
  std::string s;
  s.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '}') {
      if (++i == data.size()) return std::nullopt;
      s.push_back(static_cast<char>(data[i] ^ 0x20));
    } else {
      s.push_back(data[i]);
    }
  }
  return s;
}

std::optional<std::string> expandRunLength(std::string_view data, size_t maxLen, std::string* error) {
  std::string s;
  s.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '*') {
      s.push_back(data[i]);
    } else {
      if (s.empty() || i + 1 == data.size()) {
        if (error) *error = fmt::format("run-length '*' at byte {} has nothing to repeat or no count", i);
        return std::nullopt;
      }
      // The cast keeps bytes above 0x7f from turning negative. For "0* " the count byte is 0x20,
      // so n is 3 and the result is "0000".
      const int n = static_cast<uint8_t>(data[++i]) - 29;
      // Counts below 3 and the ones that would encode '#' or '$' are not used by the protocol.
      if (n < 3 || n > 97) {
        if (error) *error = fmt::format("run-length count byte 0x{:02x} at byte {} is out of range",
                                        static_cast<uint8_t>(data[i]), i);
        return std::nullopt;
      }
      s.append(static_cast<size_t>(n), s.back());
    }
    // Checked after every step, so the string overshoots maxLen by at most one run of 97 before it
    // is rejected.
    if (s.size() > maxLen) {
      if (error) *error = fmt::format("expands beyond {} bytes", maxLen);
      return std::nullopt;
    }
  }
  return s;
}

std::optional<uint64_t> parseHex(std::string_view text) {
  // Sixteen digits fill 64 bits; a longer text would shift its top digits out.
  if (text.empty() || text.size() > 16) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    const int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  return v;
}

// Empty text gives an empty vector, not nullopt; an odd number of digits is refused.
std::optional<std::vector<uint8_t>> hexToBytes(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  std::vector<uint8_t> bytes(text.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return bytes;
}

std::string bytesToHex(const uint8_t* data, size_t len) {
  std::string s(2 * len, '0');
  for (size_t i = 0; i < len; ++i) {
    s[2 * i] = kHex[data[i] >> 4];
    s[2 * i + 1] = kHex[data[i] & 15];
  }
  return s;
}

std::string bytesToHex(std::string_view data) {
  return bytesToHex(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// bytes must be at most 8, the size of the buffer. 0x08001234 in 4 bytes becomes "34120008".
std::string littleEndianHex(uint64_t value, unsigned bytes) {
  uint8_t b[8];
  for (unsigned i = 0; i < bytes; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytesToHex(b, bytes);
}

std::optional<uint64_t> parseLittleEndianHex(std::string_view text, unsigned bytes) {
  // The exact length is required, so the loop below stays within the decoded bytes.
  if (text.size() != 2 * bytes) return std::nullopt;
  auto b = hexToBytes(text);
  if (!b) return std::nullopt;
  uint64_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) v |= static_cast<uint64_t>((*b)[i]) << (8 * i);
  return v;
}

}  // namespace rm46::gdb
