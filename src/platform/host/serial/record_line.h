// A COM port whose modem control writes go to a log file, one line each:
// "<tick> <microseconds since the tick was installed> <value in hex>". With a
// keying interface named, the wires a transmitter would see are logged too,
// after lead and tail: "<tick> <microseconds> key|ptt 0|1".
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/host/serial/keying_lines.h"
#include "platform/machine.h"

namespace platform::host {

class RecordLine final : public LineBackend {
 public:
  // Writes waiting for the writer thread; beyond it a write is counted, not kept.
  static constexpr std::size_t kCapacity = 8192;
  static constexpr std::int64_t kWatchdogUs = 100'000;
  static constexpr std::int64_t kBatchUs = 200'000;

  // A line is stamped with the moment it is made: Micros, the host time since
  // the station started its fast tick, and the tick the station's timer had
  // fired by then (the tick it is made in, or the last one before it). The
  // machine's count starts again at every programming of channel 0: TickBase
  // gives the ticks counted before the last one (the station's, once it has
  // handed the timer back at its end). Both are called inside the tick and
  // must be cheap.
  explicit RecordLine(std::function<std::int64_t()> micros,
                      const KeyingOptions& keying = KeyingOptions{},
                      std::function<std::uint64_t()> tick_base = nullptr);
  ~RecordLine() override;
  RecordLine(const RecordLine&) = delete;
  RecordLine& operator=(const RecordLine&) = delete;

  // Creates (or empties) the log. False with Error set ("cannot create ...").
  bool Open(const std::string& path, std::string& error);
  // The writer thread: lines are written out in batches, at most kBatchUs
  // after their write, so that keying costs a wake-up a batch, not a line.
  void Start();
  // Stops the writer after it has written everything queued, and the wires
  // still up going to 0. No tick may run any more.
  void Stop();

  std::uint8_t ModemStatus(std::uint64_t tick) override;
  // Queues the write; no I/O and no allocation.
  void ModemControl(std::uint8_t mcr, std::uint64_t tick) override;
  void TickEnded(std::uint64_t tick) override;
  void HoldPtt(bool on) override { keying_.HoldPtt(on); }
  void SetPttLeadMs(int lead_ms) override { keying_.SetLeadMs(lead_ms); }
  void CutKeying() override;
  bool KeyingBusy() const override { return logs_wires_ && keying_.Busy(); }
  int KeyDelayTicks() const override { return logs_wires_ ? keying_.DelayTicks() : 0; }
  std::uint64_t QuietTicks() const override { return logs_wires_ ? keying_.QuietTicks() : kQuietForever; }

  // Writes out what is queued (the writer thread's pass).
  void Drain();
  // The watchdog, as on a real port: wires still up with no tick or write
  // for 100 ms are logged going to 0, and the tick starts afresh (a new
  // key-down takes a new lead). Returns the microseconds until it is due
  // again, or -1 when no wire is up. The writer thread's other pass.
  std::int64_t Watch();
  // The watchdog's pass from the timer thread, on a tick that comes late:
  // wires left up longer than the watchdog allows are dropped before that
  // tick keys, so the character is given up whichever thread sees it first.
  void TickStalled();
  // Both wires down at once, the delay line emptied and the tail not waited
  // for (the process is being suspended), with the interrupt lock held; then
  // Flush writes the log out to its end.
  void DropWires();
  void Flush();
  std::uint64_t WatchdogDrops() const { return watchdog_drops_.load(std::memory_order_relaxed); }
  std::uint64_t KeyReleases() const override { return WatchdogDrops(); }
  // From a crash or signal handler, async-signal-safe: writes out what is
  // queued, then the release ("00", and the wires that were up going to 0),
  // and closes the log to every later line.
  void EmergencyRelease();
  std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
  std::uint64_t WriteErrors() const { return write_errors_.load(std::memory_order_relaxed); }

 private:
  enum class Kind : std::uint8_t { kWrite, kKey, kPtt };
  struct Entry {
    std::uint64_t tick;
    std::int64_t micros;
    std::uint8_t value;
    Kind kind;
  };
  void Run();
  void Queue(const Entry& e);
  void LogWires(std::uint64_t tick);
  std::int64_t Micros() const;
  std::uint64_t StationTick(std::uint64_t tick);  // the machine's count and the base
  std::int64_t Stamp(std::int64_t micros);  // with busy_ held
  void DrainClaimed();
  // Takes the ring from the writer, waiting up to a tenth of a second.
  bool Claim();
  std::int64_t WatchClaimed(bool wait);

  std::function<std::int64_t()> micros_;
  std::function<std::uint64_t()> tick_base_;
  KeyingLines keying_;
  bool logs_wires_ = false;
  std::atomic<bool> key_logged_{false}, ptt_logged_{false};
  std::atomic<std::uint64_t> last_tick_{0};
  std::atomic<std::int64_t> refreshed_us_{0};  // the last tick or write that held a wire up
  std::atomic<bool> release_{false};           // the watchdog dropped the wires
  std::atomic_flag busy_ = ATOMIC_FLAG_INIT;  // one drain at a time; the emergency keeps it
  std::int64_t last_stamp_us_ = 0;             // the time of the last line written, under busy_
  int fd_ = -1;
  // Single producer (whoever holds the interrupt lock), single consumer.
  std::unique_ptr<Entry[]> ring_;
  std::atomic<std::size_t> head_{0}, tail_{0};
  sem_t wake_;
  std::atomic<bool> stop_{false};
  std::thread writer_;
  std::atomic<std::uint64_t> dropped_{0}, write_errors_{0}, watchdog_drops_{0};
};

}  // namespace platform::host
