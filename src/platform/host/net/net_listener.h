// The host side of the network keyer port: a UDP socket whose datagrams go to
// the emulated PC's mailbox on a thread of their own, and the way the
// station's replies go back to the sender.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/net_mailbox.h"

namespace platform::host {

// An address of one of this machine's IPv4 subnets that a datagram meant for
// every host on that subnet is sent to: its broadcast address, or its network
// address (the broadcast address of old hosts).
struct SubnetBroadcast {
  std::uint32_t address;  // host order
  std::string interface;
  bool network = false;  // the network address, not the broadcast address
};
// Those of every interface up now (getifaddrs); loopback ones are left out.
std::vector<SubnetBroadcast> SubnetBroadcasts();
// Why the keyer must not listen on Address (host order): an address that
// datagrams meant for many hosts reach (the limited broadcast, multicast, a
// subnet's broadcast), so that any host there keys the transmitter. Empty
// when it may.
std::string SharedAddressProblem(std::uint32_t address, const std::vector<SubnetBroadcast>& subnets);

class NetListener final : public ReplySink {
 public:
  NetListener() = default;
  ~NetListener() override;
  NetListener(const NetListener&) = delete;
  NetListener& operator=(const NetListener&) = delete;

  // Binds the socket (IPv4, host order; port 0 takes any free one). False
  // with Error, the reason in a few words ("address already in use").
  bool Open(std::uint32_t address, std::uint16_t port, std::string& error);
  // The port bound, once open.
  std::uint16_t Port() const { return port_; }
  // Starts the thread and attaches the replies; Stop undoes both.
  void Start();
  void Stop();

  // Never waits: a reply the socket cannot take at once is lost, as UDP may lose it.
  void Reply(const NetPeer& to, std::string_view bytes) override;

 private:
  void Run();

  int fd_ = -1;
  int wake_[2] = {-1, -1};  // a byte on the pipe ends the thread
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace platform::host
