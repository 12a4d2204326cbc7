// Framing, checksums, run-length decoding, binary escaping and hex of the remote protocol.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gdb/packet.hpp"

namespace rm46::gdb {
namespace {

std::vector<Event> decode(std::string_view bytes, size_t max = kMaxPacket) {
  Decoder d(max);
  std::vector<Event> ev;
  d.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ev);
  return ev;
}

TEST(GdbFraming, ChecksumIsTheByteSumModulo256) {
  // 'O' 0x4f + 'K' 0x4b = 0x9a; 'S' 0x53 + '0' 0x30 + '5' 0x35 = 0xb8; an empty payload sums to 0.
  EXPECT_EQ(frame("OK"), "$OK#9a");
  EXPECT_EQ(frame("S05"), "$S05#b8");
  EXPECT_EQ(frame(""), "$#00");
  // 200 bytes of 'z' (0x7a): 200 * 122 = 24400 = 95 * 256 + 80.
  EXPECT_EQ(frame(std::string(200, 'z')).substr(201), "#50");
}

TEST(GdbFraming, DecodesPacketsAcksAndInterruptAcrossArbitrarySplits) {
  const std::string stream = "+$m8000000,4#25" "-\x03$?#3f";
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    Decoder d;
    std::vector<Event> ev;
    d.feed(reinterpret_cast<const uint8_t*>(stream.data()), cut, ev);
    d.feed(reinterpret_cast<const uint8_t*>(stream.data()) + cut, stream.size() - cut, ev);
    ASSERT_EQ(ev.size(), 5u) << "cut at " << cut;
    EXPECT_EQ(ev[0].type, Event::Ack);
    EXPECT_EQ(ev[1].type, Event::Packet);
    EXPECT_EQ(ev[1].payload, "m8000000,4");
    EXPECT_EQ(ev[2].type, Event::Nack);
    EXPECT_EQ(ev[3].type, Event::Interrupt);
    EXPECT_EQ(ev[4].payload, "?");
  }
}

TEST(GdbFraming, RejectsBadChecksumsAndNonHexChecksums) {
  auto ev = decode("$OK#9b");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type, Event::BadChecksum);
  EXPECT_NE(ev[0].detail.find("9b sent, 9a computed"), std::string::npos) << ev[0].detail;
  ev = decode("$OK#9g");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type, Event::Malformed);
}

TEST(GdbFraming, TooLongPacketIsDiscardedWithBoundedMemoryAndTheNextOneDecodes) {
  const std::string big(100000, 'a');
  const std::string stream = frame(big) + frame("g");
  auto ev = decode(stream, 64);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].type, Event::TooLong);
  EXPECT_NE(ev[0].detail.find("100000 bytes"), std::string::npos) << ev[0].detail;
  EXPECT_EQ(ev[1].type, Event::Packet);
  EXPECT_EQ(ev[1].payload, "g");
  // A packet of exactly the limit is fine.
  ev = decode(frame(std::string(64, 'a')), 64);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type, Event::Packet);
}

TEST(GdbFraming, DollarInsideAPacketResynchronises) {
  auto ev = decode("$m0,4$g#67");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].type, Event::Malformed);
  EXPECT_EQ(ev[1].type, Event::Packet);
  EXPECT_EQ(ev[1].payload, "g");
}

TEST(GdbFraming, RunLengthEncodingExpands) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // The count byte is n + 29 for n more copies: ' ' is 3, '"' is 5, '~' is 97.
  const Case cases[] = {
      {"0* ", "0000"},
      {"ab\"", "ab\""},  // no '*': the count character alone is data
      {"a*\"b", "aaaaaab"},
      {"x*~", std::string(98, 'x')},
      {"*!", std::nullopt},   // nothing to repeat
      {"a*", std::nullopt},   // no count
      {"a*\x1f", std::nullopt},  // count below 3
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(expandRunLength(c.in, 1000, &error), c.out) << c.in;
    if (!c.out) {
      EXPECT_FALSE(error.empty()) << c.in;
    }
  }
  // Expansion is bounded too.
  std::string error;
  EXPECT_EQ(expandRunLength("x*~", 50, &error), std::nullopt);
  // Through the decoder: the checksum covers the encoded bytes.
  auto ev = decode(frame("0* "));
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].payload, "0000");
}

TEST(GdbFraming, BinaryEscapingRoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  const std::string esc = escapeBinary(all);
  EXPECT_EQ(esc.size(), 256u + 4u);  // '#', '$', '*' and '}' take two bytes each
  for (char c : {'#', '$', '*'}) EXPECT_EQ(esc.find(c), std::string::npos) << c;
  EXPECT_EQ(unescapeBinary(esc), all);
  EXPECT_EQ(escapeBinary("}"), std::string("}]"));  // 0x7d ^ 0x20 = 0x5d
  EXPECT_EQ(unescapeBinary("ab}"), std::nullopt);
}

TEST(GdbHex, ParsesAndRejects) {
  EXPECT_EQ(parseHex("8000000"), 0x8000000u);
  EXPECT_EQ(parseHex("FfFf"), 0xFFFFu);
  for (std::string_view bad : {"", "12g", "-1", " 1", "11112222333344445"})
    EXPECT_EQ(parseHex(bad), std::nullopt) << bad;
  EXPECT_EQ(hexToBytes("0aff"), (std::vector<uint8_t>{0x0a, 0xff}));
  EXPECT_EQ(hexToBytes("abc"), std::nullopt);
  EXPECT_EQ(hexToBytes("zz"), std::nullopt);
  EXPECT_EQ(littleEndianHex(0x12345678, 4), "78563412");
  EXPECT_EQ(parseLittleEndianHex("0000000000000a40", 8), 0x400A000000000000ull);
  EXPECT_EQ(parseLittleEndianHex("785634", 4), std::nullopt);
}

}  // namespace
}  // namespace rm46::gdb
