// The network keyer port's mailbox: a fixed ring under the interrupt lock, so
// that a post and the foreground's test-then-wait cannot miss each other.
#include "platform/net_mailbox.h"

#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/machine_state.h"

namespace platform {

bool PostDatagram(const NetPeer& from, const char* bytes, std::size_t size) {
  Machine& m = TheMachine();
  {
    InterruptsOff off(InterruptLock());
    if (size > kDatagramBytes || m.mailbox_count == kMailboxSlots) {
      ++m.datagrams_dropped;
      return false;
    }
    Datagram& d = m.mailbox[(m.mailbox_head + m.mailbox_count) % kMailboxSlots];
    d.from = from;
    d.size = static_cast<std::uint16_t>(size);
    std::memcpy(d.bytes, bytes, size);
    ++m.mailbox_count;
  }
  m.key_arrived.notify_all();
  // The due ticks run now, and the timer is awake when the foreground has
  // queued the request: its first tick keys it without another wake-up's delay.
  TickInputChanged();
  return true;
}

bool PeekDatagram(Datagram& out) {
  InterruptsOff off(InterruptLock());
  Machine& m = TheMachine();
  if (m.mailbox_count == 0) return false;
  out = m.mailbox[m.mailbox_head];
  return true;
}

bool TakeDatagram(Datagram& out) {
  InterruptsOff off(InterruptLock());
  Machine& m = TheMachine();
  if (m.mailbox_count == 0) return false;
  out = m.mailbox[m.mailbox_head];
  m.mailbox_head = (m.mailbox_head + 1) % kMailboxSlots;
  --m.mailbox_count;
  return true;
}

std::uint64_t DatagramsDropped() {
  InterruptsOff off(InterruptLock());
  return TheMachine().datagrams_dropped;
}

void WaitForKeyOrDatagram(std::uint32_t max_ticks, bool datagram_wakes, bool follow) {
  Machine& m = TheMachine();
  std::unique_lock<InterruptMutex> lock(InterruptLock());
  // A datagram waits unseen while the screen is hidden: it must not wake a
  // wait that would only leave it waiting again.
  auto ready = [&m, datagram_wakes] {
    return m.has_pending_scan || m.key_count > 0 || m.foreground_woken ||
           (datagram_wakes && m.mailbox_count > 0 && m.screen_shown.load(std::memory_order_relaxed));
  };
  if (ready()) {
    m.foreground_woken = false;
    return;
  }
  if (m.input_wait_hook) {
    auto hook = m.input_wait_hook;
    auto context = m.key_wait_context;
    lock.unlock();
    hook(context, max_ticks, datagram_wakes, follow);  // runs ticks up to the next scripted event or the limit
    lock.lock();
    m.foreground_woken = false;
    return;
  }
  constexpr std::uint32_t kFollowFallbackTicks = 68;  // 250 ms
  if (max_ticks == 0 && follow) max_ticks = kFollowFallbackTicks;
  if (max_ticks == 0) {
    m.key_arrived.wait(lock, ready);
    m.foreground_woken = false;
    return;
  }
  double rate = TimerRateHz();
  auto limit = std::chrono::microseconds(static_cast<std::int64_t>(max_ticks * 1e6 / (rate > 0 ? rate : 18.2)));
  m.key_arrived.wait_for(lock, limit, ready);
  m.foreground_woken = false;
}

void WakeForeground() {
  InterruptsOff off(InterruptLock());
  TheMachine().foreground_woken = true;
  TheMachine().key_arrived.notify_all();
}

void AttachReplySink(ReplySink* sink) {
  InterruptsOff off(InterruptLock());
  TheMachine().reply_sink = sink;
}

// The sink is called outside the lock: a send is a system call, and the tick
// must not wait behind it.
void SendReply(const NetPeer& to, std::string_view bytes) {
  ReplySink* sink;
  {
    InterruptsOff off(InterruptLock());
    sink = TheMachine().reply_sink;
  }
  if (sink) sink->Reply(to, bytes);
}

}  // namespace platform
