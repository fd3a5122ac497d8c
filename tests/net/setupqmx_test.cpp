// The setup console's message reading: the address bitmap, the TCP stream framed by
// the header, and messages too short for their own lengths dropped before any handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/setupqmx.h"

namespace {

std::string message(uint8_t fc, uint8_t mc, const std::string& data) {
  std::string d = "KMUDP001";
  d += '\x41';
  d.append(8, '\0');
  d += static_cast<char>((data.size() + 5) & 255);
  d += static_cast<char>((data.size() + 5) >> 8);
  d += static_cast<char>(fc);
  d += static_cast<char>(mc);
  d += '\x01';
  d += static_cast<char>(data.size() & 255);
  d += static_cast<char>(data.size() >> 8);
  return d + data;
}

TEST(SetupQmx, AddressBitmap) {
  const struct {
    std::string data;
    bool ok;
    WORD bitmap;
  } cases[] = {
      {std::string("001\0" "04" "1000" "4000" "0d:x\0", 19), true, 0x1000},
      {std::string("001\0" "04" "00aF" "0000", 14), true, 0x00AF},
      {std::string("001\0" "02" "20" "00" "x", 9), true, 0x20},
      {std::string("001\0" "05" "00001" "00000", 16), false, 0},  // L above 4
      {std::string("001\0" "04" "10g0" "0000", 14), false, 0},    // not a digit
      {std::string("001\0" "04" "1000", 10), false, 0},           // nothing after it
      {std::string("001\0" "04" "10", 8), false, 0},              // ends inside it
      {std::string("001", 3), false, 0},                          // no version end
      {std::string("15:0301OLD\0", 11), false, 0},                // a folder request
  };
  for (const auto& c : cases) {
    WORD bitmap = 0xFFFF;
    EXPECT_EQ(GetAddressFieldBitmap(reinterpret_cast<const BYTE*>(c.data.data()), static_cast<WORD>(c.data.size()),
                                    &bitmap) != FALSE,
              c.ok)
        << c.data;
    if (c.ok) {
      EXPECT_EQ(bitmap, c.bitmap) << c.data;
    }
  }
}

TEST(SetupQmx, TcpStreamIsFramedByTheHeader) {
  const std::string a = message(0x13, 1, std::string("001\0" "04" "1000" "4000" "0f:08\0", 20));
  const std::string b = message(0x10, 4, "");
  const std::string stream = a + b + a;
  // Every way of cutting the stream into two writes gives the same three messages.
  for (size_t cut = 0; cut <= stream.size(); cut++) {
    SETUPQMX_FRAMER f{};
    std::vector<std::string> got;
    const auto take = [&](const BYTE* m, unsigned n) { got.emplace_back(reinterpret_cast<const char*>(m), n); };
    EXPECT_TRUE(setupqmx_framer_push(&f, reinterpret_cast<const BYTE*>(stream.data()), static_cast<unsigned>(cut), take));
    EXPECT_TRUE(setupqmx_framer_push(&f, reinterpret_cast<const BYTE*>(stream.data()) + cut,
                                     static_cast<unsigned>(stream.size() - cut), take));
    ASSERT_EQ(got.size(), 3u) << cut;
    EXPECT_EQ(got[0], a);
    EXPECT_EQ(got[1], b);
    EXPECT_EQ(got[2], a);
  }
  // A header announcing more than a message may hold ends the stream.
  std::string big = message(0x10, 4, "");
  big[22] = '\xFF';
  big[23] = '\x01';
  SETUPQMX_FRAMER f{};
  int taken = 0;
  EXPECT_FALSE(setupqmx_framer_push(&f, reinterpret_cast<const BYTE*>(big.data()), static_cast<unsigned>(big.size()),
                                    [&](const BYTE*, unsigned) { taken++; }));
  EXPECT_EQ(taken, 0);
}

std::vector<std::string> sent;
void record_send(BOOL, WORD, DWORD, WORD, const BYTE* bytes, unsigned length) {
  sent.emplace_back(reinterpret_cast<const char*>(bytes), length);
}

TEST(SetupQmx, ShortAndOverrunningMessagesAreDropped) {
  const auto saved = SetupQMX_send;
  SetupQMX_send = record_send;
  sent.clear();
  const std::string who = message(0x10, 4, "abc");
  const std::string cut[] = {who.substr(0, 23), who.substr(0, 26), std::string()};
  for (const std::string& m : cut)
    SetupQMX_rx_process(TRUE, 0, 0x0A000007, 10021, reinterpret_cast<const BYTE*>(m.data()),
                        static_cast<unsigned>(m.size()));
  SetupQMX_rx_process(TRUE, 0, 0x0A000007, 10021, nullptr, 40);
  EXPECT_TRUE(sent.empty());
  SetupQMX_send = saved;
}

}  // namespace
