// kxAutostartservice on Linux: the daemon under systemd, its installer and its test modes.
#include "service/program_main.h"

int main(int argc, char** argv) { return kx::programMain(argc, argv); }
