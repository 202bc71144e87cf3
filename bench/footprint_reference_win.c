/* The reference of the footprint benchmark (bench/footprint.sh): the least a program that does the
 * service's work under Wine holds. It imports ADVAPI32 and msvcrt as the service does, loads
 * NETAPI32 and USERENV from System32 with LoadLibraryExW as the service does before a start as the
 * login user, takes one process snapshot, and then waits until it is ended. */
#include <windows.h>
#include <tlhelp32.h>
#include <stdio.h>

int main(void) {
    HANDLE token = NULL;
    HMODULE netapi, userenv;
    HANDLE snapshot;
    PROCESSENTRY32W entry;
    int processes = 0;

    /* One call of each imported library, so that neither import is dropped. */
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) CloseHandle(token);
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    netapi = LoadLibraryExW(L"netapi32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    userenv = LoadLibraryExW(L"userenv.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);

    snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        entry.dwSize = sizeof(entry);
        if (Process32FirstW(snapshot, &entry)) {
            do ++processes;
            while (Process32NextW(snapshot, &entry));
        }
        CloseHandle(snapshot);
    }
    printf("footprint reference: %d processes, netapi32 %s, userenv %s\n", processes, netapi ? "loaded" : "missing",
           userenv ? "loaded" : "missing");
    fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
