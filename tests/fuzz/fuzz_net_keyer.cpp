// Fuzzes the network keyer with a logger's datagrams at the main screen: any
// bytes leave the station running, back in receive mode once all is sent, the
// key line released, the speed a speed number and the pitch one the speaker
// can give. The input is a series of datagrams, each a length byte and its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/startup.h"
#include "core/station.h"
#include "platform/sim_machine.h"
#include "ui/popups.h"

namespace {

constexpr int kMaxDatagrams = 6;  // with a tune of 10 s each, a run stays short

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::SimMachine sim;
  sim.Key(' ');
  Station s;
  StartUp(s);
  std::size_t at = 0;
  for (int n = 0; n < kMaxDatagrams && at < size; ++n) {
    std::size_t length = data[at++];
    if (length > size - at) length = size - at;
    sim.NetDatagram(std::string_view(reinterpret_cast<const char*>(data + at), length), 10 + 40 * n);
    at += length;
  }
  try {
    MainLoop(s);
  } catch (const platform::SimOutOfKeys&) {
  }

  Check(!s.QuitRequested);
  Check(s.Mode == ModeReceive);
  Check(PopupDepth() == 0);
  Check(s.TxQueue.empty());
  Check(s.TxSpeed >= 20 && s.TxSpeed <= 140 && s.TxSpeed % 2 == 0);
  Check(s.SidetoneHz == 0 || (s.SidetoneHz >= 20 && s.SidetoneHz <= 4000));
  const auto& log = sim.McrLog(2);
  Check(log.empty() || (log.back().value & 0x01) == 0);
  return 0;
}
