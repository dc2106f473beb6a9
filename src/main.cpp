// The station's program entry.
#include "platform/host/process/host_main.h"

int main(int argc, char** argv) { return HostMain(argc, argv); }
