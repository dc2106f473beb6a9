// The network keyer's UDP listener: datagrams reach the mailbox with their
// sender, replies go back to it, oversized ones and a flood are dropped
// without growing anything, and a port in use is refused at open; an address
// that datagrams meant for many hosts reach is not listened on at all.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/net/net_listener.h"
#include "platform/machine.h"
#include "platform/net_mailbox.h"

namespace platform::host {
namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

class Client {
 public:
  Client() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(kLoopback);
    bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    timeval tv{2, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Client() { close(fd_); }
  void Send(std::uint16_t to, const std::string& bytes) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(kLoopback);
    sa.sin_port = htons(to);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  std::string Receive() {
    char buffer[512];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
  }
  std::uint16_t port = 0;

 private:
  int fd_ = -1;
};

// Waits until the mailbox holds a datagram, or a second has passed; 1 or 0.
std::size_t WaitForMail() {
  Datagram d;
  for (int i = 0; i < 1000; ++i) {
    if (PeekDatagram(d)) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

std::size_t TakeAll() {
  std::size_t n = 0;
  Datagram d;
  while (TakeDatagram(d)) ++n;
  return n;
}

class HostNetListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMachine(MachineConfig{});
    std::string error;
    ASSERT_TRUE(listener.Open(kLoopback, 0, error)) << error;
    listener.Start();
  }
  void TearDown() override {
    listener.Stop();
    TakeAll();
  }
  NetListener listener;
  Client client;
};

TEST_F(HostNetListenerTest, ADatagramReachesTheMailboxWithItsSenderAndTheReplyGoesBack) {
  client.Send(listener.Port(), "cq test");
  ASSERT_EQ(WaitForMail(), 1u);
  Datagram d;
  ASSERT_TRUE(TakeDatagram(d));
  EXPECT_EQ(d.text(), "cq test");
  EXPECT_EQ(d.from.address, kLoopback);
  EXPECT_EQ(d.from.port, client.port);
  SendReply(d.from, "hTU\r\n");
  EXPECT_EQ(client.Receive(), "hTU\r\n");
}

TEST_F(HostNetListenerTest, ARequestOfTheLargestSizeIsKeptAndALongerOneDropped) {
  std::uint64_t dropped = DatagramsDropped();
  client.Send(listener.Port(), std::string(kDatagramBytes + 1, 'e'));
  client.Send(listener.Port(), std::string(kDatagramBytes, 't'));
  ASSERT_EQ(WaitForMail(), 1u);
  Datagram d;
  ASSERT_TRUE(TakeDatagram(d));
  EXPECT_EQ(d.text(), std::string(kDatagramBytes, 't'));
  EXPECT_EQ(DatagramsDropped(), dropped + 1);
  EXPECT_FALSE(TakeDatagram(d));
}

// Nobody takes the mail meanwhile: the mailbox fills to its slots and every
// further datagram is dropped on arrival, so memory stays what it was.
TEST_F(HostNetListenerTest, AFloodFillsTheMailboxAndTheRestIsDropped) {
  constexpr int kFlood = 10000;
  std::uint64_t dropped = DatagramsDropped();
  for (int i = 0; i < kFlood; ++i) client.Send(listener.Port(), "e");
  // Some of the flood may be lost by the kernel's own buffer; what the
  // listener saw is either held or counted. It has seen all once the count
  // stands still.
  std::uint64_t seen = DatagramsDropped();
  for (int still = 0, i = 0; still < 20 && i < 2000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::uint64_t now = DatagramsDropped();
    still = now == seen ? still + 1 : 0;
    seen = now;
  }
  EXPECT_GT(DatagramsDropped(), dropped);
  EXPECT_EQ(TakeAll(), kMailboxSlots);
  client.Send(listener.Port(), "tu");  // and the port still answers
  ASSERT_EQ(WaitForMail(), 1u);
  Datagram d;
  ASSERT_TRUE(TakeDatagram(d));
  EXPECT_EQ(d.text(), "tu");
}

TEST(HostListenAddressTest, OnlyAddressesThatReachOneHostMayBeListenedOn) {
  const std::vector<SubnetBroadcast> subnets = {{0xC0A801FF, "eth0"}, {0xC0A80100, "eth0", true}, {0x0A0000FF, "wlan0"}};
  const std::string any_host = ": a datagram from any host on the network would key the transmitter";
  struct Row { std::uint32_t address; std::string problem; } rows[] = {
      {0x7F000001, ""},                     // loopback
      {0x00000000, ""},                     // every interface: the README warns of it
      {0xC0A80114, ""},                     // a host on eth0's subnet
      {0xDFFFFFFF, ""},                     // the last address below multicast
      {0xF0000001, ""},                     // reserved: binding it fails on its own
      {0xFFFFFFFF, "cwdaemon address 255.255.255.255 is the broadcast address" + any_host},
      {0xE0000000, "cwdaemon address 224.0.0.0 is a multicast address" + any_host},
      {0xEFFFFFFF, "cwdaemon address 239.255.255.255 is a multicast address" + any_host},
      {0xC0A801FF, "cwdaemon address 192.168.1.255 is the broadcast address of eth0's subnet" + any_host},
      {0xC0A80100, "cwdaemon address 192.168.1.0 is the network address of eth0's subnet" + any_host},
      {0x0A0000FF, "cwdaemon address 10.0.0.255 is the broadcast address of wlan0's subnet" + any_host},
  };
  for (const Row& row : rows) EXPECT_EQ(SharedAddressProblem(row.address, subnets), row.problem) << std::hex << row.address;
}

TEST(HostNetListenerOpenTest, APortInUseIsRefused) {
  NetListener first, second;
  std::string error;
  ASSERT_TRUE(first.Open(kLoopback, 0, error)) << error;
  EXPECT_FALSE(second.Open(kLoopback, first.Port(), error));
  EXPECT_EQ(error, "Address already in use");
}

}  // namespace
}  // namespace platform::host
