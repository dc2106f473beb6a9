// The emulated PC's board: port space, BIOS data area, interrupt vectors, the
// 8259 end-of-interrupt port and the colour adapter's status port.
#include <time.h>

#include <algorithm>
#include <cstring>

#include "platform/machine_state.h"

namespace platform {

namespace {

// Stays null until TheMachine or ResetMachine runs. Once set, the pointer keeps its value, because
// a reset rebuilds the object at the same address.
Machine* g_machine = nullptr;

constexpr std::uint16_t kPicCommand = 0x20;
constexpr std::uint8_t kPicEoi = 0x20;
constexpr std::uint16_t kColourStatus = 0x3DA;

// The BIOS's own int 8 handler: counts the day's ticks and acknowledges;
// nothing of it reaches the outside.
void BiosClockTick(void*) {
  SetBiosDword(kBiosTickCounter, BiosDword(kBiosTickCounter) + 1);
  PortOut(kPicCommand, kPicEoi);
  // TimerInterrupt clears the quiet count before it runs the vector, so this handler has to note
  // its own again on each tick.
  NoteQuietTicks(kQuietForever);
}

void (*g_timer_wake)(void*) = nullptr;
void* g_timer_wake_context = nullptr;

void WakeTimer() {
  if (g_timer_wake) g_timer_wake(g_timer_wake_context);
}

}  // namespace

Machine& TheMachine() {
  if (!g_machine) {
    g_machine = new Machine();  // lives for the whole process, like the PC
    // g_machine is already set here, so the TheMachine calls made inside ResetMachine return at
    // once instead of recursing.
    ResetMachine();
  }
  return *g_machine;
}

InterruptMutex::InterruptMutex() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Recursion is needed within one thread: a tick taken from unlock locks again while the outer
  // hold is still in place.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
  pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
}

InterruptMutex::~InterruptMutex() { pthread_mutex_destroy(&mutex_); }

// Runs at depth 1 with the mutex held, so locks taken inside the callback are nested and do not
// start another catch-up.
void InterruptMutex::CatchUp() {
  if (catching_up_) return;
  catching_up_ = true;
  catch_up_(catch_up_context_);
  catching_up_ = false;
}

// With the lock held, so no tick is running: a change already noted needs no
// second one (the next tick runs on its own moment either way).
void InterruptMutex::ForegroundLeaves() {
  Machine& m = TheMachine();
  if (m.input_changes.load(std::memory_order_relaxed) != m.quiet_basis.load(std::memory_order_relaxed)) return;
  // With 100 ticks counted and quiet_until at 100, the next tick is not quiet anyway; at 140 the
  // count must be raised, so that QuietUntilTick falls back to 100.
  if (m.quiet_until.load(std::memory_order_relaxed) <= m.pit.ticks_since_programmed) return;
  m.input_changes.fetch_add(1, std::memory_order_relaxed);
  WakeTimer();
}

void SetCatchUp(void (*catch_up)(void*), void* context) {
  InterruptMutex& lock = InterruptLock();
  // This take may itself still run the old callback, with its old context, before either is
  // replaced.
  lock.lock();
  lock.catch_up_ = nullptr;  // not while it is being changed
  lock.catch_up_context_ = context;
  lock.catch_up_ = catch_up;
  lock.unlock();
}

void SetForegroundThread(bool on) {
  InterruptMutex& lock = InterruptLock();
  lock.lock();
  // The thread is stored before the flag that makes unlock compare against it. With On true, the
  // unlock below already counts as a foreground release.
  lock.foreground_ = pthread_self();
  lock.foreground_set_.store(on, std::memory_order_relaxed);
  lock.unlock();
}

void SetTimerWake(void (*wake)(void*), void* context) {
  InterruptsOff off(InterruptLock());
  g_timer_wake = wake;
  g_timer_wake_context = context;
}

// Counts only when called from within the vector 8 handler: TimerInterrupt zeroes the value just
// before the handler and reads it just after.
void NoteQuietTicks(std::uint64_t ticks) { TheMachine().station_quiet = ticks; }

std::uint64_t QuietUntilTick() {
  Machine& m = TheMachine();
  std::uint64_t now = m.pit.ticks_since_programmed;
  // Any difference means an input changed after the last tick sampled the count, so its promise of
  // quiet no longer holds.
  if (m.input_changes.load(std::memory_order_acquire) != m.quiet_basis.load(std::memory_order_acquire)) return now;
  std::uint64_t until = m.quiet_until.load(std::memory_order_acquire);
  return until < now ? now : until;
}

void TickInputChanged() {
  TheMachine().input_changes.fetch_add(1, std::memory_order_release);
  WakeTimer();
}

std::int64_t TickMomentNs() { return TheMachine().tick_moment_ns.load(std::memory_order_relaxed); }

std::int64_t TickMomentOrNowNs() {
  // Zero stands for no moment set, so it falls through to the clock.
  if (std::int64_t moment = TickMomentNs()) return moment;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened before multiplying so that the product is computed in 64 bits: 2 s and 5 ns give
  // 2000000005.
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void SetTickMoment(std::int64_t ns) { TheMachine().tick_moment_ns.store(ns, std::memory_order_relaxed); }

void InterruptMutex::TakeHeldBack() {
  // Cleared before the tick, so that a raise made during it is kept for a later last release.
  // Several raises before one release merge into a single tick.
  held_back_.store(false, std::memory_order_relaxed);
  TimerInterrupt();
}

void RaiseTimerInterrupt() {
  InterruptMutex& lock = InterruptLock();
  lock.lock();
  // The lock above adds one level, so more than 1 means this thread already held it. Another
  // thread's hold would have made lock() wait instead.
  bool held = lock.depth_ > 1;
  if (held) lock.held_back_.store(true, std::memory_order_relaxed);
  lock.unlock();
  if (!held) TimerInterrupt();
}

InterruptMutex& InterruptLock() {
  static InterruptMutex lock;
  return lock;
}

void ResetMachine(const MachineConfig& config) {
  InterruptsOff off(InterruptLock());
  // Reached directly, before any TheMachine call, this has to create the object itself.
  Machine& m = g_machine ? *g_machine : *(g_machine = new Machine());
  SpeakerSink* speaker = m.speaker;
  auto hook = m.key_wait_hook;
  auto poll = m.key_poll_hook;
  auto hook_context = m.key_wait_context;
  auto input_hook = m.input_wait_hook;
  auto video_listener = m.video_listener;
  auto video_listener_context = m.video_listener_context;
  auto listener = m.divisor_listener;
  auto listener_context = m.divisor_context;
  // Rebuilt in place under a lock that lives outside the machine, so references from TheMachine
  // still name the same address. The host's hooks, speaker and listeners are carried over by hand;
  // attached lines are not, and must be attached again.
  m.~Machine();
  new (&m) Machine();
  m.speaker = speaker;
  m.key_wait_hook = hook;
  m.input_wait_hook = input_hook;
  m.key_poll_hook = poll;
  m.key_wait_context = hook_context;
  m.video_listener = video_listener;
  m.video_listener_context = video_listener_context;
  m.divisor_listener = listener;
  m.divisor_context = listener_context;
  m.config = config;

  // Clamped to what the three equipment bits can hold: -2 becomes 0 and 9 becomes 7. Four ports
  // give 4 << 9, or 0x0800.
  int count = config.com_count < 0 ? 0 : (config.com_count > 7 ? 7 : config.com_count);
  for (int i = 0; i < kComPorts; ++i) {
    // Ports beyond the count get base 0; with a count of 2, COM3 and COM4 read 0 in the table.
    std::uint16_t base = i < count ? config.com_base[i] : 0;
    SetBiosWord(static_cast<std::uint16_t>(kBiosComBase + 2 * i), base);
    m.uart[i].base = base;
  }
  SetBiosWord(kBiosEquipment, static_cast<std::uint16_t>(count << 9));
  SetBiosByte(kBiosVideoMode, config.video_mode);
  SetBiosWord(kBiosColumns, 80);
  m.vectors[8] = Vector{BiosClockTick, nullptr};
  // A reload of 0 counts as 65536, and 1193181 / 65536 is about 18.2.
  m.pit.ch[0].reload = 0;     // the BIOS's 18.2 Hz
  // 1193181 / 1331 is about 896 Hz.
  m.pit.ch[2].reload = 1331;  // the BIOS beep
  // Each cell is two bytes, the character at the even offset and its attribute at the odd one.
  for (int i = 0; i < kScreenBytes; i += 2) {
    m.colour_video[i] = ' ';
    m.colour_video[i + 1] = config.start_attribute;
    m.mono_video[i] = ' ';
    m.mono_video[i + 1] = config.start_attribute;
  }
  m.console = ConsoleState{};
  m.console.attr = config.start_attribute;
  VideoTouched(m);
}

std::uint8_t PortIn(std::uint16_t port) {
  Machine& m = TheMachine();
  std::uint8_t value = 0;
  if (PitPortIn(port, value) || UartPortIn(port, value)) return value;
  if (port == kColourStatus) {
    ++m.status_reads;
    // Bit 0 flips on each read, so a loop waiting for either level ends within two reads.
    m.status_port ^= 0x01;  // display enable and retrace alternate
    return m.status_port;
  }
  return 0;
}

void PortOut(std::uint16_t port, std::uint8_t value) {
  Machine& m = TheMachine();
  if (PitPortOut(port, value) || UartPortOut(port, value)) return;
  if (port == kPicCommand && value == kPicEoi) ++m.eoi_count;
}

// Offsets wrap within the 256 bytes: 0x100 reads byte 0, and a word at 0xFF takes its high byte
// from 0.
std::uint8_t BiosByte(std::uint16_t offset) { return TheMachine().bios[offset & 0xFF]; }
std::uint16_t BiosWord(std::uint16_t offset) {
  // Low byte first: 0xF8 followed by 0x03 reads as 0x03F8.
  return static_cast<std::uint16_t>(BiosByte(offset) | (BiosByte(offset + 1) << 8));
}
std::uint32_t BiosDword(std::uint16_t offset) {
  return BiosWord(offset) | (static_cast<std::uint32_t>(BiosWord(offset + 2)) << 16);
}
void SetBiosByte(std::uint16_t offset, std::uint8_t v) { TheMachine().bios[offset & 0xFF] = v; }
void SetBiosWord(std::uint16_t offset, std::uint16_t v) {
  SetBiosByte(offset, static_cast<std::uint8_t>(v));
  SetBiosByte(offset + 1, static_cast<std::uint8_t>(v >> 8));
}
void SetBiosDword(std::uint16_t offset, std::uint32_t v) {
  SetBiosWord(offset, static_cast<std::uint16_t>(v));
  SetBiosWord(offset + 2, static_cast<std::uint16_t>(v >> 16));
}

Vector GetVector(std::uint8_t n) {
  // Locked so that the tick cannot replace the entry while it is copied.
  InterruptsOff off(InterruptLock());
  return TheMachine().vectors[n];
}
void SetVector(std::uint8_t n, Vector v) {
  InterruptsOff off(InterruptLock());
  TheMachine().vectors[n] = v;
}

void TimerInterrupt() {
  InterruptsOff off(InterruptLock());
  Machine& m = TheMachine();
  ++m.pit.ticks_since_programmed;
  ++m.pit.ticks_since_first_programmed;
  // A copy, so a handler that replaces vector 8 changes the next tick and not the one running.
  Vector v = m.vectors[8];
  // Sampled before the handler runs: an input that changes during the tick leaves the count ahead
  // of quiet_basis, and the next tick is not taken as quiet. The acquire also makes visible what
  // was written before TickInputChanged.
  const std::uint32_t inputs_seen = m.input_changes.load(std::memory_order_acquire);
  m.in_interrupt = true;
  m.sending_this_tick = false;
  m.station_quiet = 0;  // a handler that notes nothing is looked at on every tick
  v();
  m.in_interrupt = false;
  bool busy = false;
  std::uint64_t quiet = m.station_quiet;
  for (Uart16550& u : m.uart) {
    if (!u.line) continue;
    // The line advances first, so the two questions below are answered for its state after this
    // tick.
    u.line->TickEnded(m.pit.ticks_since_programmed);
    busy = busy || u.line->KeyingBusy();
    // The shortest promise wins: a handler quiet for 40 ticks and a line quiet for 12 give 12, so
    // at tick 100 quiet_until becomes 112.
    quiet = std::min(quiet, u.line->QuietTicks());
  }
  bool keying = m.sending_this_tick || busy;
  m.wires_busy.store(busy, std::memory_order_relaxed);
  m.quiet_basis.store(inputs_seen, std::memory_order_relaxed);
  // The cap keeps the sum from overflowing when a larger count was noted.
  m.quiet_until.store(m.pit.ticks_since_programmed + std::min(quiet, kQuietForever), std::memory_order_release);
  m.keying.store(keying, std::memory_order_relaxed);
  m.text_sending.store(m.sending_this_tick, std::memory_order_relaxed);
  ReportSpeaker();
}

void NoteSending() { TheMachine().sending_this_tick = true; }

bool Keying() { return TheMachine().keying.load(std::memory_order_relaxed); }

bool WiresBusy() { return TheMachine().wires_busy.load(std::memory_order_relaxed); }

bool SendingText() { return TheMachine().text_sending.load(std::memory_order_relaxed); }

void StopSendingFromHost() {
  TheMachine().host_stops.fetch_add(1, std::memory_order_relaxed);
  // Comes after the stop is counted, so the tick that sees the input change also sees the stop.
  TickInputChanged();
}

bool TakeHostStop() {
  Machine& m = TheMachine();
  std::uint32_t stops = m.host_stops.load(std::memory_order_relaxed);
  // Counts are compared rather than a flag cleared, so several stops between two calls are
  // reported once.
  if (stops == m.host_stops_seen) return false;
  m.host_stops_seen = stops;
  return true;
}

// Already false when the lines get TickEnded, since the flag covers the vector call alone.
bool InTimerInterrupt() { return TheMachine().in_interrupt; }

std::uint64_t EndOfInterruptCount() { return TheMachine().eoi_count; }

void AttachLine(int com, LineBackend* backend) {
  if (com < 1 || com > kComPorts) return;
  // Keeps the change out of a running tick, which calls each attached backend. The backend must
  // outlive its attachment; attaching null detaches it.
  InterruptsOff off(InterruptLock());
  TheMachine().uart[com - 1].line = backend;
}
LineBackend* AttachedLine(int com) {
  if (com < 1 || com > kComPorts) return nullptr;
  return TheMachine().uart[com - 1].line;
}
std::uint8_t ModemControlValue(int com) {
  if (com < 1 || com > kComPorts) return 0;
  return TheMachine().uart[com - 1].mcr;
}

void AttachSpeaker(SpeakerSink* sink) {
  InterruptsOff off(InterruptLock());
  TheMachine().speaker = sink;
}

void SetDivisorListener(DivisorListener fn, void* context) {
  // Function and context change together under the lock, and both survive ResetMachine.
  InterruptsOff off(InterruptLock());
  Machine& m = TheMachine();
  m.divisor_listener = fn;
  m.divisor_context = context;
}

bool VideoAdapterAnswersFontQuery() { return !TheMachine().config.cga_adapter; }
std::uint64_t StatusPortReads() { return TheMachine().status_reads; }

}  // namespace platform
