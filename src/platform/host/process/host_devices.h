// The host devices behind the emulated PC, built from the machine description,
// and the ways to release every key line and silence the sidetone at each end.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/host/sound/alsa_speaker.h"
#include "platform/host/sound/audio_line.h"
#include "platform/host/process/copy_log.h"
#include "platform/host/process/machine_ini.h"
#include "platform/host/serial/key_watchdog.h"
#include "platform/host/serial/record_line.h"
#include "platform/host/serial/serial_tty.h"

namespace platform::host {

class HostDevices {
 public:
  HostDevices() = default;
  ~HostDevices();
  HostDevices(const HostDevices&) = delete;
  HostDevices& operator=(const HostDevices&) = delete;

  // Builds a backend for each port and the speaker; nothing is attached yet.
  // False with Error, one line: a replay or contacts file's own
  // "FILE:LINE: problem", or the description's place for a file that cannot
  // be used, a tty device that has no modem lines or that another program
  // holds, or a sound device it names that cannot be opened, or a copy log
  // that cannot be opened for appending; a wav file's "MACHINE.INI:N: FILE:
  // problem". With a paddle the sidetone is sized for it (see AlsaSpeaker).
  bool Build(const MachineDescription& machine, std::function<std::int64_t()> micros_since_programmed,
             std::string& error);
  // Starts the key watchdog process where a tty port is keyed, attaches
  // everything to the machine and starts the devices' threads.
  void Start();
  // Writes 0 to the modem control register of every port and turns the
  // speaker gate off, through the machine as the station would.
  void KeyUpAndSilence();
  // Both wires of every keying port down at once, the delay lines emptied
  // and no tail waited for, the record logs written out: the station is
  // about to be suspended.
  void TakeOffTheAir();
  // Before a tick that comes late: the watchdog's drop where a wire was left
  // up too long, so that tick gives the character up.
  void TickStalled();
  // Releases the lines once more, stops the threads (the record logs written
  // out to their end) and the key watchdog process, and detaches everything
  // from the machine.
  void Stop();
  // Key and PTT off on every tty, the release written to every record log
  // (which takes no more lines after it) and the speaker gate off:
  // async-signal-safe.
  void EmergencyKeyUp();

  LineBackend* Line(int com) const { return com >= 1 && com <= kComPorts ? lines_[com - 1].get() : nullptr; }
  TtyLine* Tty(int com) const { return com >= 1 && com <= kComPorts ? tty_[com - 1] : nullptr; }
  HostSpeaker* Speaker() const { return speaker_.get(); }
  // A tty port was keyed without the key watchdog process for some of the run.
  bool KeyedUnwatched() const { return watchdog_ && watchdog_->Lost(); }
  CopyLog* Log() const { return copy_log_.get(); }

 private:
  bool BuildAudioSource(const PortDescription& port, int index, const std::string& named_at, std::string& error);

  std::unique_ptr<KeyWatchdog> watchdog_;  // with a tty port only; outlives the lines it watches
  std::unique_ptr<LineBackend> lines_[kComPorts];
  TtyLine* tty_[kComPorts] = {};
  RecordLine* record_[kComPorts] = {};
  AudioLine* audio_[kComPorts] = {};
  std::unique_ptr<HostSpeaker> speaker_;
  std::unique_ptr<CopyLog> copy_log_;  // MACHINE.INI's `log`
  bool attached_ = false;
};

}  // namespace platform::host
