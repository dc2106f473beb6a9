// The station's program entry.
int HostMain(int argc, char** argv);

int main(int argc, char** argv) { return HostMain(argc, argv); }
