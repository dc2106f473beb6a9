// The emulated PC's network keyer port: a mailbox of the datagrams a logger
// sent, filled by the host's listener (or a test) and emptied by the station's
// foreground, and the way back for the station's replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

constexpr std::size_t kDatagramBytes = 256;  // the protocol's largest request
constexpr std::size_t kMailboxSlots = 64;    // a flood beyond this is dropped, not queued

// Where a datagram came from, so that a reply can go back there (IPv4, host order).
struct NetPeer {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
};

struct Datagram {
  NetPeer from;
  std::uint16_t size = 0;
  char bytes[kDatagramBytes] = {};
  std::string_view text() const { return {bytes, size}; }
};

// Takes the datagram's bytes into the mailbox and wakes the foreground's key
// wait. False when it is dropped: larger than a request may be, or the
// mailbox full. Bounded work, any thread; never waits for the foreground.
bool PostDatagram(const NetPeer& from, const char* bytes, std::size_t size);
// The foreground's side: the oldest datagram, left in place or taken.
bool PeekDatagram(Datagram& out);
bool TakeDatagram(Datagram& out);
std::uint64_t DatagramsDropped();

// Returns when a key is waiting or (with DatagramWakes) a datagram has
// arrived, or, with MaxTicks above 0, once that many timer interrupts have
// passed, or when the tick wakes the foreground. With Follow the foreground
// follows what the tick does and is woken by it when there is something to
// do (a simulated machine runs ticks until then; the host also looks again
// after a while, should a wake have gone astray).
void WaitForKeyOrDatagram(std::uint32_t max_ticks, bool datagram_wakes = true, bool follow = false);
// From the tick (or with the interrupt lock held): the foreground's wait
// returns, as for a key, so that it looks at what the tick asked of it.
void WakeForeground();

// What carries a reply back to the logger (the host's socket; a test's log).
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // From the foreground; must not block.
  virtual void Reply(const NetPeer& to, std::string_view bytes) = 0;
};
void AttachReplySink(ReplySink* sink);
void SendReply(const NetPeer& to, std::string_view bytes);

}  // namespace platform
