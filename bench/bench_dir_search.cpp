// Start-up and a pick from the buffer-file menu in a station folder of 20,000
// entries (first argument: another count), on the simulated machine: the
// file scans, the configuration and the two file loads, with the names in the
// configuration written in another case than on disk so that each lookup has
// to search the folder; and the host's check of a record port's file against
// the station's own files in that folder. Median and worst of five runs.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/startup.h"
#include "core/station.h"
#include "files/file_menus.h"
#include "platform/dos.h"
#include "platform/host/process/machine_ini.h"
#include "platform/sim_machine.h"

using namespace platform;

namespace {

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void Row(const char* name, std::vector<double> ms, const char* target) {
  std::sort(ms.begin(), ms.end());
  char value[64];
  std::snprintf(value, sizeof value, "%.2f / %.2f ms (med/max of %zu)", ms[ms.size() / 2], ms.back(), ms.size());
  std::printf("| %-46s | %-34s | %-12s |\n", name, value, target);
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 20000;
  std::vector<double> startup, pick, check;
  for (int run = 0; run < 5; ++run) {
    SimMachine sim;
    const char* exts[] = {".BUF", ".mac", ".LOG", ".txt", ".Buf", ".MAC", ".WAV", ".dat", ".log", ".ADI"};
    for (int i = 0; i < entries - 1; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "Q%06d%s", i, exts[i % 10]);
      sim.WriteFile(name, i % 10 == 0 ? "!1\r\nCQ CQ DE QZ9QZ\r\n" : "");
    }
    sim.WriteFile("ZELTRIX.CFG", "RXPORT1\r\nTXPORT2\r\nCTS\r\nq000001.MAC\r\nq000000.buf\r\n");

    host::MachineDescription machine;
    machine.file_name = "MACHINE.INI";
    machine.com[1].kind = host::PortKind::kRecord;
    machine.com[1].path = CurrentDirectory() + "/keying.log";
    std::string error;
    auto t0 = std::chrono::steady_clock::now();
    if (!host::CheckPortFiles(machine, error)) {
      std::fprintf(stderr, "bench_dir_search: %s\n", error.c_str());
      return 1;
    }
    check.push_back(MsSince(t0));

    Station s;
    sim.Key(' ');  // the help popup
    t0 = std::chrono::steady_clock::now();
    (void)FindInCurrentDirectory("MACHINE.INI");  // the host's first look, before the station starts
    StartUp(s);
    startup.push_back(MsSince(t0));

    sim.Key('B');
    sim.Key('\r');
    t0 = std::chrono::steady_clock::now();
    BufferFileMenu(s);
    pick.push_back(MsSince(t0));
    if (s.BufferFileName.str() != "Q000004.Buf") {
      std::fprintf(stderr, "bench_dir_search: picked %s\n", s.BufferFileName.str().c_str());
      return 1;
    }
  }
  std::string label = "start-up, folder of " + std::to_string(entries) + " entries";
  Row(label.c_str(), startup, "< 100 ms");
  label = "buffer file pick, folder of " + std::to_string(entries);
  Row(label.c_str(), pick, "< 20 ms");
  label = "record port file check, folder of " + std::to_string(entries);
  Row(label.c_str(), check, "< 20 ms");
  return 0;
}
