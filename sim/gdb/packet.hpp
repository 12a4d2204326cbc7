#pragma once
// Framing of the GDB remote serial protocol: "$payload#cc" with a modulo-256 checksum, '+'/'-'
// acknowledgements, the 0x03 interrupt byte, run-length encoding ("x*n" repeats x n-29 more times)
// and the 0x7d escape of binary data (GDB manual, "Overview" and "Binary data" of the remote
// protocol appendix).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rm46::gdb {

// Largest payload accepted and sent, after run-length expansion; advertised as PacketSize.
inline constexpr size_t kMaxPacket = 4096;

struct Event {
  enum Type : uint8_t {
    Packet,       // payload: the decoded packet
    Interrupt,    // 0x03 outside a packet
    Ack,          // '+'
    Nack,         // '-': send the last packet again
    BadChecksum,  // payload: the packet as received; detail: what the sums were
    TooLong,      // the packet was discarded; detail: its length
    Malformed,    // detail: what was wrong
  };
  Type type;
  std::string payload;
  std::string detail;
};

// Turns the byte stream from the debugger into events. Memory is bounded by maxPayload: a longer
// packet is counted, not stored, up to its '#'. A '$' inside a packet starts a new one (the one cut
// short is reported as Malformed), so the stream resynchronises on the next packet.
class Decoder {
 public:
  explicit Decoder(size_t maxPayload = kMaxPacket) : max_(maxPayload) {}
  void feed(const uint8_t* data, size_t len, std::vector<Event>& out);
  // True between a '$' and the end of its checksum.
  bool midPacket() const { return state_ != State::Idle; }
  size_t bytesInPacket() const { return raw_; }

 private:
  enum class State : uint8_t { Idle, Body, Sum1, Sum2 };
  void finish(uint8_t received, std::vector<Event>& out);
  size_t max_;
  State state_ = State::Idle;
  std::string body_;
  uint8_t sum_ = 0;
  size_t raw_ = 0;
  char sumHigh_ = 0;
};

// "$payload#cc". The payload must already have '#', '$', '}' and '*' escaped where they may occur.
std::string frame(std::string_view payload);
// Escapes '#', '$', '}' and '*' as 0x7d followed by the byte xor 0x20.
std::string escapeBinary(std::string_view data);
// Undoes escapeBinary; nullopt when the data ends in a lone 0x7d.
std::optional<std::string> unescapeBinary(std::string_view data);
// Expands run-length encoding; nullopt (and why in *error) for a '*' with nothing to repeat, a
// count byte out of range, or an expansion beyond maxLen.
std::optional<std::string> expandRunLength(std::string_view data, size_t maxLen, std::string* error);

// Hex helpers. parseHex accepts 1..16 hex digits and nothing else.
std::optional<uint64_t> parseHex(std::string_view text);
std::optional<std::vector<uint8_t>> hexToBytes(std::string_view text);
std::string bytesToHex(const uint8_t* data, size_t len);
std::string bytesToHex(std::string_view data);
// A register value as the protocol carries it: `bytes` bytes, least significant first.
std::string littleEndianHex(uint64_t value, unsigned bytes);
std::optional<uint64_t> parseLittleEndianHex(std::string_view text, unsigned bytes);

}  // namespace rm46::gdb
