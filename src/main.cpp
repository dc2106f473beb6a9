// The station's program entry.
#include "platform/host/host_main.h"

int main(int argc, char** argv) { return HostMain(argc, argv); }
