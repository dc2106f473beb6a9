// The emulated PC the station runs on: port space, BIOS data area, interrupt
// vector 8, and the seams through which the host (or a test) backs its devices.
// The machine is one object of the platform layer; the station reaches it only
// through the small interfaces of the PC (ports, BIOS, console, mouse, DOS).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/vectors.h"

namespace platform {

constexpr std::uint32_t kPitHz = 1193181;
constexpr int kComPorts = 4;
// Ticks without end, for NoteQuietTicks and LineBackend::QuietTicks.
constexpr std::uint64_t kQuietForever = UINT64_MAX / 4;

// Modem status register bits (input lines) and modem control register bits.
constexpr std::uint8_t kMsrCts = 0x10;
constexpr std::uint8_t kMsrDsr = 0x20;
constexpr std::uint8_t kMsrRi = 0x40;
constexpr std::uint8_t kMsrDcd = 0x80;
constexpr std::uint8_t kMcrDtr = 0x01;
constexpr std::uint8_t kMcrRts = 0x02;

// What stands behind the modem registers of one COM port. Both calls come from
// the timer tick or the foreground with the interrupt lock held: they must not
// block, allocate or do I/O (hand slow work to a thread of the backend's own).
class LineBackend {
 public:
  virtual ~LineBackend() = default;
  // Levels of CTS, DSR, RI, DCD as MSR bits 4..7; Tick counts timer interrupts
  // since the divisor was last programmed.
  virtual std::uint8_t ModemStatus(std::uint64_t tick) = 0;
  // Every write to the modem control register, changed or not.
  virtual void ModemControl(std::uint8_t mcr, std::uint64_t tick) = 0;
  // Times the backend has released a keyed line on its own (a watchdog that
  // found the key line no longer rewritten), counted from its start.
  virtual std::uint64_t KeyReleases() const { return 0; }
  // The end of every timer interrupt, after what the tick wrote: a line that
  // delays or holds its wires counts time here.
  virtual void TickEnded(std::uint64_t tick) { (void)tick; }
  // A port wired with a PTT line: PTT held on by hand (a logger's request)
  // until released, and a PTT lead that is never below the port's own.
  // Called with the interrupt lock held.
  virtual void HoldPtt(bool on) { (void)on; }
  virtual void SetPttLeadMs(int lead_ms) { (void)lead_ms; }
  // The station stopped sending: what a keying interface still delays is
  // dropped, not keyed.
  virtual void CutKeying() {}
  // A keying interface still holds a wire up or counts a lead or a tail.
  virtual bool KeyingBusy() const { return false; }
  // After the end of the tick, the ticks in which its wires cannot change
  // (a delay line's next change, the end of a tail); see NoteQuietTicks.
  virtual std::uint64_t QuietTicks() const { return kQuietForever; }
  // Ticks from a write to the modem control register to its key wire (the
  // PTT lead in effect): what the station keys reaches the air that late.
  virtual int KeyDelayTicks() const { return 0; }
  // Outside the tick, from a machine that fires its ticks itself (the
  // simulated one) before it fires Tick: a line that hears ahead on a thread
  // of its own makes the level of Tick known now, however fast the ticks come.
  virtual void HearUpTo(std::uint64_t tick) { (void)tick; }
  // The operator asks for the signal anew (Home): a line that finds its tone
  // by itself searches again from Tick on. Called with the interrupt lock held.
  virtual void SearchTone(std::uint64_t tick) { (void)tick; }
};

// The PC speaker as the gate bits of port 0x61 and timer channel 2 define it.
class SpeakerSink {
 public:
  virtual ~SpeakerSink() = default;
  // Called on every change of gate or frequency (not on repeated equal writes).
  virtual void SetTone(bool on, std::uint32_t hz) = 0;
  // See SetSidetoneLive.
  virtual void SetLive(bool live) { (void)live; }
};

// "Interrupts off": the tick holds it for a whole tick, the foreground around
// each console/video operation and each change the tick also touches. Never
// held while waiting for a key, a file or the terminal.
// Recursive, and priority-inheriting: the real-time tick thread must not wait
// behind a foreground thread that was preempted while it held the lock.
class InterruptMutex {
 public:
  InterruptMutex();
  ~InterruptMutex();
  InterruptMutex(const InterruptMutex&) = delete;
  InterruptMutex& operator=(const InterruptMutex&) = delete;
  // The first take runs the host's catch-up: the ticks due by now run
  // before whoever takes the lock acts, so that it sees them all.
  void lock() {
    pthread_mutex_lock(&mutex_);
    if (++depth_ == 1 && catch_up_ != nullptr) CatchUp();
  }
  // The last release takes a timer interrupt held back meanwhile, as a PC
  // takes a pending interrupt at STI (see RaiseTimerInterrupt); the
  // foreground's may have changed what the next tick does.
  void unlock() {
    if (depth_ == 1) {
      if (held_back_.load(std::memory_order_relaxed)) TakeHeldBack();
      if (foreground_set_.load(std::memory_order_relaxed) && pthread_equal(pthread_self(), foreground_))
        ForegroundLeaves();
    }
    --depth_;
    pthread_mutex_unlock(&mutex_);
  }
  bool try_lock() {
    if (pthread_mutex_trylock(&mutex_) != 0) return false;
    ++depth_;
    return true;
  }

 private:
  friend void RaiseTimerInterrupt();
  friend void SetCatchUp(void (*catch_up)(void*), void* context);
  friend void SetForegroundThread(bool on);
  void TakeHeldBack();
  void CatchUp();
  void ForegroundLeaves();
  pthread_mutex_t mutex_;
  int depth_ = 0;  // the holder's nesting; changed only with the mutex held
  std::atomic<bool> held_back_{false};
  // Set and read with the mutex held.
  void (*catch_up_)(void*) = nullptr;
  void* catch_up_context_ = nullptr;
  bool catching_up_ = false;
  pthread_t foreground_{};
  std::atomic<bool> foreground_set_{false};
};
InterruptMutex& InterruptLock();
using InterruptsOff = std::lock_guard<InterruptMutex>;

// Port space. Unclaimed addresses read 0 and ignore writes.
std::uint8_t PortIn(std::uint16_t port);
void PortOut(std::uint16_t port, std::uint8_t value);

// BIOS data area at 0040:0000 (256 bytes).
constexpr std::uint16_t kBiosComBase = 0x00;      // four words: COM1..COM4 base
constexpr std::uint16_t kBiosEquipment = 0x10;    // word; bits 9..11 serial count
constexpr std::uint16_t kBiosVideoMode = 0x49;
constexpr std::uint16_t kBiosColumns = 0x4A;      // word
constexpr std::uint16_t kBiosTickCounter = 0x6C;  // dword
std::uint8_t BiosByte(std::uint16_t offset);
std::uint16_t BiosWord(std::uint16_t offset);
std::uint32_t BiosDword(std::uint16_t offset);
void SetBiosByte(std::uint16_t offset, std::uint8_t v);
void SetBiosWord(std::uint16_t offset, std::uint16_t v);
void SetBiosDword(std::uint16_t offset, std::uint32_t v);

// Interrupt vectors (only 8 is wired to a device). The machine starts with the
// BIOS clock handler on vector 8: it counts the tick counter and acknowledges.
Vector GetVector(std::uint8_t n);
void SetVector(std::uint8_t n, Vector v);

// Timer channel 0 fires one interrupt: takes the lock and runs vector 8.
void TimerInterrupt();
// A simulated machine's interrupt raised on the thread that holds the lock:
// it waits for the lock's last release and runs there, before anyone else can
// take the lock; with the lock free it runs at once.
void RaiseTimerInterrupt();
// Batched ticks. The host need not wake for every tick: a tick whose effects
// stay inside the machine may run later, in a batch, with the inputs of its
// own moment. The station's tick notes how many of the ticks after it will
// change nothing outside unless an input changes (its keyer's next step), the
// lines add theirs (a lead's delay line, a tail), and the host wakes for the
// first tick after them.
void NoteQuietTicks(std::uint64_t ticks);
// The last tick known to change nothing outside, counted as
// TicksSinceProgrammed; the current count where an input changed since.
std::uint64_t QuietUntilTick();
// Something the tick reads has changed (a contact, a mouse button, a stop
// asked, the foreground's work): the next tick runs on its own moment. Any thread.
void TickInputChanged();
// The host timer: Wake is called when an input changed; Catch_up runs the
// ticks due by now, as the lock is first taken (null: no batching, every
// tick run on its own, as a simulated machine runs them).
void SetTimerWake(void (*wake)(void* context), void* context);
void SetCatchUp(void (*catch_up)(void* context), void* context);
// The calling thread is the station's foreground (or no longer, On false):
// its releases of the lock count as a change of what the tick reads.
void SetForegroundThread(bool on);
// The moment of the tick being run, on the host's monotonic clock: its
// scheduled time in a batch, the time it runs otherwise; 0 where no host
// timer runs the ticks (a line then reads its own clock).
std::int64_t TickMomentNs();
void SetTickMoment(std::int64_t ns);
// The tick's moment, or the monotonic clock's time where there is none.
std::int64_t TickMomentOrNowNs();

// Current channel 0 divisor (0 means 65536) and rate; changes notify the host
// timer through the listener below.
std::uint32_t TimerDivisor();
double TimerRateHz();
// Timer interrupts since channel 0 was last programmed (the replay clock).
std::uint64_t TicksSinceProgrammed();
// Timer interrupts since channel 0 was first programmed after the reset (or
// since the reset, before it was): a later programming does not restart it.
std::uint64_t TicksSinceFirstProgrammed();
// True while vector 8 runs: a write then comes from the tick, not the foreground.
bool InTimerInterrupt();
// The station's tick sends on this tick (called from the tick).
void NoteSending();
// The last tick sent, or a line's keying interface still held a wire, a lead
// or a tail: the host timer then gives late ticks up instead of catching them
// up. Any thread.
bool Keying();
// A line's keying interface held a wire up, or counted a lead or a tail, at
// the end of the last tick: its watchdog wants the tick's refresh. Any thread.
bool WiresBusy();
// The last tick sent (text queued in transmit mode): a stop then has
// something to stop. Any thread.
bool SendingText();
// The host took the transmitter off the air (the process is being
// suspended): the station stops sending at its next tick. Any thread.
void StopSendingFromHost();
// Whether the host stopped sending since the last call (called from the tick).
bool TakeHostStop();
// Count of end-of-interrupt commands the controller has seen.
std::uint64_t EndOfInterruptCount();

// Backends. The machine does not own them; null means "nothing attached".
void AttachLine(int com /*1..4*/, LineBackend* backend);
LineBackend* AttachedLine(int com);
void AttachSpeaker(SpeakerSink* sink);
// Last value written to the modem control register of COM n (1..4).
std::uint8_t ModemControlValue(int com);
// Whether the line behind the modem control register at Port has released a
// keyed line on its own since the last write that released DTR.
bool KeyReleasedBehind(std::uint16_t port);
void ForgetKeyReleasesBehind(std::uint16_t port);
// The PTT requests, passed to the line behind the modem control register at
// Port (nothing when none is there).
void HoldPttBehind(std::uint16_t port, bool on);
void SetPttLeadBehind(std::uint16_t port, int lead_ms);
// The station stopped sending on the line behind the modem control register
// at Port (see LineBackend::CutKeying).
void CutKeyingBehind(std::uint16_t port);
// The key delay of the line behind the modem control register at Port (0
// when none is there).
int KeyDelayTicksBehind(std::uint16_t port);

// The line behind the modem status register at Port searches for its tone
// again (see LineBackend::SearchTone).
void SearchToneBehind(std::uint16_t port);

// The host timer thread listens for divisor changes.
using DivisorListener = void (*)(std::uint32_t divisor, void* context);
void SetDivisorListener(DivisorListener fn, void* context);

// Machine set-up: a fresh PC with the given serial ports in the BIOS table
// (count 0..7; bases for the first four, 0 where none), colour text mode 3,
// VGA adapter, the default vector 8, video memory blank in attribute 7.
struct MachineConfig {
  int com_count = 4;
  std::uint16_t com_base[kComPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  std::uint8_t video_mode = 3;
  bool cga_adapter = false;  // no EGA/VGA answer: the direct writer waits for retrace
  std::uint8_t start_attribute = 0x07;
};
void ResetMachine(const MachineConfig& config = MachineConfig{});

// The adapter's answer to video service 11h/30h (false on a CGA).
bool VideoAdapterAnswersFontQuery();
// Reads of the colour status port 0x3DA so far (the retrace-wait path uses it).
std::uint64_t StatusPortReads();

}  // namespace platform
