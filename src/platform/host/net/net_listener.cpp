// Each datagram costs one receive and one bounded copy into the mailbox; what
// the mailbox cannot hold, and anything longer than a request may be, is
// dropped, so a flood can neither grow memory nor hold the foreground up.
// The addresses that many hosts' datagrams reach are told apart here too.
#include "platform/host/net/net_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::host {

namespace {

// Datagrams taken between two looks at the stop pipe.
constexpr int kBurst = 64;

std::uint32_t HostOrder(const sockaddr* sa) {
  return ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
}

std::string Dotted(std::uint32_t address) {
  in_addr a{htonl(address)};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace

std::vector<SubnetBroadcast> SubnetBroadcasts() {
  std::vector<SubnetBroadcast> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask || (i->ifa_flags & IFF_LOOPBACK))
      continue;
    std::uint32_t address = HostOrder(i->ifa_addr), mask = HostOrder(i->ifa_netmask);
    // A /31 or /32 has no broadcast address: every address on it is a host's.
    if (mask == 0xFFFFFFFFu || mask == 0xFFFFFFFEu) continue;
    out.push_back({address | ~mask, i->ifa_name});
    out.push_back({address & mask, i->ifa_name, true});
    if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr && HostOrder(i->ifa_broadaddr) != (address | ~mask))
      out.push_back({HostOrder(i->ifa_broadaddr), i->ifa_name});
  }
  freeifaddrs(list);
  return out;
}

std::string SharedAddressProblem(std::uint32_t address, const std::vector<SubnetBroadcast>& subnets) {
  const std::string any_host = ": a datagram from any host on the network would key the transmitter";
  std::string dotted = Dotted(address);
  if (address == 0xFFFFFFFFu) return "cwdaemon address " + dotted + " is the broadcast address" + any_host;
  if ((address >> 28) == 0xE) return "cwdaemon address " + dotted + " is a multicast address" + any_host;
  for (const SubnetBroadcast& subnet : subnets)
    if (subnet.address == address)
      return "cwdaemon address " + dotted + " is the " + (subnet.network ? "network" : "broadcast") + " address of " +
             subnet.interface + "'s subnet" + any_host;
  return {};
}

NetListener::~NetListener() {
  Stop();
  if (fd_ >= 0) close(fd_);
  for (int& fd : wake_)
    if (fd >= 0) close(fd);
}

bool NetListener::Open(std::uint32_t address, std::uint16_t port, std::string& error) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::strerror(errno);
    return false;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address);
  sa.sin_port = htons(port);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    error = std::strerror(errno);
    return false;
  }
  socklen_t len = sizeof sa;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  return true;
}

void NetListener::Start() {
  if (fd_ < 0 || thread_.joinable()) return;
  AttachReplySink(this);
  thread_ = std::thread([this] { Run(); });
}

void NetListener::Stop() {
  if (!thread_.joinable()) return;
  AttachReplySink(nullptr);
  char byte = 0;
  (void)!write(wake_[1], &byte, 1);
  thread_.join();
}

void NetListener::Run() {
  // One byte more than a request may be: a longer datagram shows as longer.
  char buffer[kDatagramBytes + 1];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    for (int n = 0; n < kBurst; ++n) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t got = recvfrom(fd_, buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &len);
      if (got < 0) break;  // EAGAIN: all taken
      NetPeer peer{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
      // MSG_TRUNC gives the datagram's whole length; the mailbox refuses one over the limit.
      PostDatagram(peer, buffer, static_cast<std::size_t>(got) > sizeof buffer ? sizeof buffer : static_cast<std::size_t>(got));
    }
  }
}

void NetListener::Reply(const NetPeer& to, std::string_view bytes) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(to.address);
  sa.sin_port = htons(to.port);
  (void)sendto(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

}  // namespace platform::host
