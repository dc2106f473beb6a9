// Each datagram costs one receive and one bounded copy into the mailbox; what
// the mailbox cannot hold, and anything longer than a request may be, is
// dropped, so a flood can neither grow memory nor hold the foreground up.
#include "platform/host/net/net_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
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

}  // namespace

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
