// kxAutostartservice.exe: the service, its installer and its test modes in one program.
#include "base/console.h"
#include "base/error_text.h"
#include "base/library_search.h"
#include "service/program_main.h"

int main(int argc, char** argv) {
    uint32_t error = 0;
    if (!kx::restrictLibrarySearch(&error))
        kx::consolePrint("Unable to restrict the library search to System32: %s\n", kx::systemErrorText(error).c_str());
    return kx::programMain(argc, argv);
}
