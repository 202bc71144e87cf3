// kxAutostartservice.exe: the service, its installer and its test modes in one program.
#include "service/entry.h"

int main(int argc, char** argv) { return kx::programMain(argc, argv); }
