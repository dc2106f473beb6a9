// The host devices: one backend per COM port of the description, the sidetone,
// their threads, and their release on every way out.
#include "platform/host/process/host_devices.h"

#include <alsa/asoundlib.h>

#include "platform/host/sound/alsa_pcm.h"
#include "platform/lines/line_sources.h"
#include "platform/machine.h"

namespace platform::host {

namespace {

// Turns the machine description into backends, runs them and lets them go. Build fills lines_,
// which owns the backends of the ports, and keeps plain pointers to the tty, record and audio ones
// by port index for the calls those kinds need; Start runs them and attaches them to the emulated
// ports. KeyUpAndSilence works through those ports, whereas TakeOffTheAir and EmergencyKeyUp go to
// the backends directly. Stop detaches the backends before it stops them.
constexpr std::uint16_t kPortB = 0x61;
constexpr std::uint8_t kSpeakerBits = 0x03;
constexpr std::uint16_t kMcrOffset = 4;

}  // namespace

HostDevices::~HostDevices() { Stop(); }

bool HostDevices::Build(const MachineDescription& machine, std::function<std::int64_t()> micros_since_programmed,
                        std::string& error) {
  if (!CheckPortFiles(machine, error)) return false;  // before any record file is emptied
  for (int i = 0; i < kComPorts; ++i) {
    const PortDescription& port = machine.com[i];
    std::string place = PlaceOf(machine, port.source_line) + ": ";
    switch (port.kind) {
      case PortKind::kNone:
        break;
      case PortKind::kTty: {
        const std::string& lock_dir = SystemSerialPaths().lock_dir;
        std::string problem = TtyLine::ModemControlProblem(port.path, PosixModemIo(), lock_dir);
        if (!problem.empty()) {
          error = place + problem;
          return false;
        }
        auto tty = std::make_unique<TtyLine>(port.path, PosixModemIo(), MonotonicClock(), port.keying, lock_dir);
        tty->KeyInRealTime(true);
        // A paddle's contact must reach the tick that keys it, not the next batch.
        tty->WakeOnInputChange(machine.paddle.com == i + 1);
        tty_[i] = tty.get();
        lines_[i] = std::move(tty);
        break;
      }
      case PortKind::kRecord: {
        auto record = std::make_unique<RecordLine>(micros_since_programmed, port.keying, [] {
          return TicksSinceFirstProgrammed() - TicksSinceProgrammed();
        });
        std::string problem;
        if (!record->Open(port.path, problem)) {
          error = place + problem;
          return false;
        }
        record_[i] = record.get();
        lines_[i] = std::move(record);
        break;
      }
      case PortKind::kPractice: {
        PracticeOptions options = port.practice;
        options.line_bit = port.line_bit;
        options.clock = port.clock;
        options.seed = static_cast<std::uint32_t>(i + 1);
        lines_[i] = MakePracticeLine(options);
        break;
      }
      case PortKind::kReplay: {
        ReplayOptions options{port.path, port.line_bit, port.clock, PlaceOf(machine, port.source_line)};
        lines_[i] = MakeReplayLine(options, error);
        if (!lines_[i]) return false;
        break;
      }
      case PortKind::kContacts: {
        // On the wall clock, the record log's clock: a contact's row and a
        // key change logged after it are on one time line.
        ContactsOptions options{port.path, machine.paddle.dot_bit, machine.paddle.dash_bit, port.clock,
                                PlaceOf(machine, port.source_line), micros_since_programmed};
        lines_[i] = MakeContactsLine(options, error);
        if (!lines_[i]) return false;
        break;
      }
      case PortKind::kWav:
      case PortKind::kAudio:
        if (!BuildAudioSource(port, i, PlaceOf(machine, port.source_line), error)) return false;
        break;
    }
  }
  for (int i = 0; i < kComPorts; ++i) {
    if (!tty_[i]) continue;
    if (!watchdog_) watchdog_ = std::make_unique<KeyWatchdog>(PosixModemIo());
    tty_[i]->WatchFrom(*watchdog_, i);
  }
  // A paddle's operator hears the sidetone against his hand: a short stream.
  const SidetoneSizing& sizing = machine.paddle.com ? kPaddleSidetone : kKeyboardSidetone;
  // A device the user named must be there; the default may be missing quietly.
  if (machine.sound != "none" && machine.sound != "default") {
    auto alsa = std::make_unique<AlsaSpeaker>(sizing);
    if (!alsa->Open(machine.sound)) {
      error = PlaceOf(machine, machine.sound_line) + ": cannot open sound device '" + machine.sound + "'";
      return false;
    }
    speaker_ = std::move(alsa);
  } else {
    speaker_ = MakeSpeaker(machine.sound, sizing);
  }
  if (!machine.log_path.empty()) {
    copy_log_ = std::make_unique<CopyLog>();
    if (!copy_log_->Open(machine.log_path, error)) {
      error = PlaceOf(machine, machine.log_line) + ": " + error;
      return false;
    }
  }
  return true;
}

bool HostDevices::BuildAudioSource(const PortDescription& port, int i, const std::string& named_at,
                                   std::string& error) {
  if (port.kind == PortKind::kWav) {
    lines_[i] = MakeWavLine({port.path, port.tone_hz, port.line_bit, port.clock, named_at}, error);
    return lines_[i] != nullptr;
  }
  auto audio = std::make_unique<AudioLine>(port.path, port.tone_hz, port.line_bit);
  // A device named here that is not there is a mistake in the file; the
  // default one, or one another program holds, is waited for.
  if (port.path != "default") {
    const int why = audio->Probe();
    if (why != 0 && !DeviceHeld(why)) {
      error = named_at + ": cannot open capture device '" + port.path + "' (" + snd_strerror(why) + ")";
      return false;
    }
  }
  audio_[i] = audio.get();
  lines_[i] = std::move(audio);
  return true;
}

void HostDevices::Start() {
  if (watchdog_) watchdog_->Start();  // before the ports open and their threads start
  for (int i = 0; i < kComPorts; ++i) {
    if (tty_[i]) tty_[i]->Start();
    if (audio_[i]) audio_[i]->Start();
    if (record_[i]) record_[i]->Start();
    AttachLine(i + 1, lines_[i].get());
  }
  if (speaker_) {
    speaker_->Start();
    AttachSpeaker(speaker_.get());
  }
  if (copy_log_) {
    copy_log_->Attach();
    copy_log_->Start();
  }
  attached_ = true;
}

void HostDevices::KeyUpAndSilence() {
  if (!attached_) return;
  InterruptsOff off(InterruptLock());
  for (int i = 0; i < kComPorts; ++i) {
    // The BIOS area holds one word for each port, so COM3 is looked up at kBiosComBase + 4; a zero
    // there means no port to write to.
    std::uint16_t base = BiosWord(static_cast<std::uint16_t>(kBiosComBase + 2 * i));
    if (base != 0 && AttachedLine(i + 1)) PortOut(static_cast<std::uint16_t>(base + kMcrOffset), 0);
  }
  // Clears the two speaker bits and keeps the rest of the port: 0x33 becomes 0x30.
  PortOut(kPortB, static_cast<std::uint8_t>(PortIn(kPortB) & ~kSpeakerBits));
  if (speaker_) speaker_->SetTone(false, 0);
}

// Does not look at attached_, so it also works after Stop has detached the lines. The records are
// flushed once the lock is released, so the flush does not keep interrupts off.
void HostDevices::TakeOffTheAir() {
  {
    InterruptsOff off(InterruptLock());
    for (int i = 0; i < kComPorts; ++i) {
      if (tty_[i]) tty_[i]->DropWires();
      if (record_[i]) record_[i]->DropWires();
    }
  }
  for (RecordLine* record : record_)
    if (record) record->Flush();
}

void HostDevices::TickStalled() {
  for (int i = 0; i < kComPorts; ++i) {
    if (tty_[i]) tty_[i]->TickStalled();
    if (record_[i]) record_[i]->TickStalled();
  }
}

void HostDevices::Stop() {
  if (attached_) {
    InterruptsOff off(InterruptLock());
    for (int i = 0; i < kComPorts; ++i)
      if (AttachedLine(i + 1) == lines_[i].get()) AttachLine(i + 1, nullptr);
    AttachSpeaker(nullptr);
    attached_ = false;
  }
  for (int i = 0; i < kComPorts; ++i) {
    if (tty_[i]) tty_[i]->Stop();
    if (record_[i]) record_[i]->Stop();
    if (audio_[i]) audio_[i]->Stop();
  }
  if (watchdog_) watchdog_->Stop();  // the ports are down and closed by now
  if (speaker_) speaker_->Stop();
  if (copy_log_) copy_log_->Stop();  // the text being sent ends with the keying
}

// Takes no interrupt lock here, unlike TakeOffTheAir, so it does not wait for a holder that is
// stuck.
void HostDevices::EmergencyKeyUp() {
  for (TtyLine* tty : tty_)
    if (tty) tty->EmergencyKeyUp();
  for (RecordLine* record : record_)
    if (record) record->EmergencyRelease();
  if (speaker_) speaker_->EmergencySilence();
}

}  // namespace platform::host
