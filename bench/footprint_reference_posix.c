/* The reference of the Linux daemon's footprint (bench/footprint.sh): a minimal C program that
 * waits until it is ended. */
#include <stdio.h>
#include <unistd.h>

int main(void) {
    printf("footprint reference\n");
    fflush(stdout);
    for (;;) pause();
    return 0;
}
