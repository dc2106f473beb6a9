// The emulated PC's state, shared by its device files. Not for the station's code.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>

#include "platform/console.h"
#include "platform/machine.h"
#include "platform/net_mailbox.h"
#include "platform/paddle.h"
#include "platform/sent_text.h"
#include "platform/video.h"

namespace platform {

// 8254 programmable interval timer: channel 0 drives IRQ 0, channel 2 the speaker.
struct Pit8254 {
  struct Channel {
    std::uint16_t reload = 0;  // 0 = 65536
    bool low_byte_next = true;
    bool counting = true;  // a control word stops the output until the count is loaded
    std::uint8_t latched_low = 0;
  };
  Channel ch[3];
  std::uint64_t ticks_since_programmed = 0;
  // Not started again by a later programming (the station's return to the
  // BIOS rate at its end): the record log's count.
  std::uint64_t ticks_since_first_programmed = 0;
  bool programmed = false;
};

// 16550 UART, only its modem control (base + 4) and modem status (base + 6).
struct Uart16550 {
  std::uint16_t base = 0;
  std::uint8_t mcr = 0;
  LineBackend* line = nullptr;
  std::uint64_t releases_seen = 0;  // the line's KeyReleases at the last write that released DTR
};

struct MouseDriverState {
  bool installed = false;
  bool shown = false;
  int x = 0, y = 0;  // driver units
  int x_min = 0, x_max = 639, y_min = 0, y_max = 199;
  std::uint16_t buttons = 0;   // as the program reads them
  std::uint16_t held = 0;      // as the pointing device holds them
  std::uint16_t not_ours = 0;  // held since a press outside the ranges
};

struct KeyEvent {
  std::uint8_t ch, scan;
};

struct Machine {
  MachineConfig config;
  std::uint8_t bios[256] = {};
  Vector vectors[256] = {};
  Pit8254 pit;
  std::uint8_t port61 = 0;
  bool speaker_on = false;  // as the gate and channel 2 stand now
  std::uint32_t speaker_hz = 0;
  bool reported_on = false;  // as last told to the sink
  std::uint32_t reported_hz = 0;
  bool in_interrupt = false;
  SpeakerSink* speaker = nullptr;
  std::uint64_t eoi_count = 0;
  std::uint8_t status_port = 0;  // 0x3DA, bit 0 alternates on every read
  std::uint64_t status_reads = 0;
  Uart16550 uart[kComPorts];
  DivisorListener divisor_listener = nullptr;
  void* divisor_context = nullptr;

  std::uint8_t colour_video[kScreenBytes] = {};
  std::uint8_t mono_video[kScreenBytes] = {};
  std::uint8_t cursor_start = 6, cursor_end = 7;
  std::uint64_t video_generation = 0;
  void (*video_listener)(void*) = nullptr;
  void* video_listener_context = nullptr;

  ConsoleState console;
  RowTap row_tap = nullptr;
  void* row_tap_context = nullptr;
  std::uint8_t tap_x1 = 0, tap_y1 = 0, tap_x2 = 0, tap_y2 = 0;
  std::uint8_t tap_open_row = 0;   // the row written into since the tap last heard of one
  char tap_row[kScreenColumns] = {};  // what was written into it, by column
  SentTextTap sent_text_tap;
  bool retrace_wait = false;
  std::uint8_t pending_scan = 0;  // extended code still to be read after a 0
  bool has_pending_scan = false;

  static constexpr std::size_t kKeyboardSize = 64;
  KeyEvent keys[kKeyboardSize] = {};
  std::size_t key_head = 0, key_count = 0;
  // The host's holding behind the keyboard buffer: what the terminal delivered
  // while the buffer was full (a paste, typing ahead of a busy station), fed
  // into the buffer as the station reads. Bounded: a paste beyond it is cut.
  static constexpr std::size_t kTypeAheadSize = 4096;
  KeyEvent type_ahead[kTypeAheadSize] = {};
  std::size_t ahead_head = 0, ahead_count = 0;
  bool stop_sending_asked = false;  // Esc behind the host's too-small notice
  std::atomic<bool> screen_shown{true};
  bool foreground_woken = false;  // the tick asked the foreground's wait to return
  PaddleWiring paddle;
  std::condition_variable_any key_arrived;
  void (*key_wait_hook)(void*) = nullptr;  // a simulated machine runs ticks instead
  void (*key_poll_hook)(void*) = nullptr;  // and delivers the keys that are due
  void* key_wait_context = nullptr;

  MouseDriverState mouse;

  // The network keyer port: a ring of datagrams, under the interrupt lock.
  Datagram mailbox[kMailboxSlots];
  std::size_t mailbox_head = 0, mailbox_count = 0;
  std::uint64_t datagrams_dropped = 0;
  ReplySink* reply_sink = nullptr;
  void (*input_wait_hook)(void*, std::uint32_t, bool, bool) = nullptr;  // a simulated machine's, with a tick limit
  // The station's tick sent on this tick; with the lines' lead and tail, what
  // the host timer reads as keying.
  bool sending_this_tick = false;
  std::atomic<bool> keying{false};
  std::atomic<bool> wires_busy{false};  // a line's keying interface holds a wire up or counts
  std::atomic<bool> text_sending{false};  // the last tick sent
  // Batching: what the tick noted, the result, and the inputs' changes.
  std::uint64_t station_quiet = 0;
  std::atomic<std::uint64_t> quiet_until{0};
  std::atomic<std::uint32_t> input_changes{0};
  std::atomic<std::uint32_t> quiet_basis{0};  // input_changes as the tick that set quiet_until began
  std::atomic<std::int64_t> tick_moment_ns{0};
  // Host stops of sending (a suspend) raised, and those the station has seen.
  std::atomic<std::uint32_t> host_stops{0};
  std::uint32_t host_stops_seen = 0;
};

Machine& TheMachine();

// Every change of what the screen shows goes through here (lock held).
inline void VideoTouched(Machine& m) {
  ++m.video_generation;
  if (m.video_listener) m.video_listener(m.video_listener_context);
}

// Video memory of the current mode.
std::uint8_t* ScreenCells();
// Device dispatch, for the port space.
bool PitPortIn(std::uint16_t port, std::uint8_t& value);
bool PitPortOut(std::uint16_t port, std::uint8_t value);
// Tells the speaker sink the tone as it stands. Inside a tick this waits for the
// tick's end, so the gate-then-divisor sequence of one tick sounds as one change.
void ReportSpeaker();
bool UartPortIn(std::uint16_t port, std::uint8_t& value);
bool UartPortOut(std::uint16_t port, std::uint8_t value);
// A simulated machine makes FatalError throw instead of ending the process.
void SetFatalThrows(bool throws);
// The simulated machine's hook for the key wait.
void SetKeyWaitHook(void (*wait)(void*), void (*poll)(void*), void* context);

}  // namespace platform
