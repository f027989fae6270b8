/* Holds wine's desktop for a step that starts Windows programs one after another. Wine starts its
   desktop process for the first program that needs it and ends it a moment after the last one
   has gone, so each start would start it again; on a loaded machine the program then goes on
   before the new desktop has read the display, and its windows are made for a screen of another
   size, or not at all. Usage: kelm_desktop_hold WIDTH HEIGHT. Waits until the desktop gives that
   screen size, says "desktop ready WIDTHxHEIGHT" on standard output, and stays until it is ended;
   exits with 1 if the desktop gives another size for five minutes. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: kelm_desktop_hold WIDTH HEIGHT\n");
        return 2;
    }
    const int width = atoi(argv[1]), height = atoi(argv[2]);
    int w = 0, h = 0;
    for (int tries = 0; tries < 3000; ++tries) {
        if (GetDesktopWindow()) {
            w = GetSystemMetrics(SM_CXSCREEN);
            h = GetSystemMetrics(SM_CYSCREEN);
            if (w == width && h == height) {
                printf("desktop ready %dx%d\n", w, h);
                fflush(stdout);
                Sleep(INFINITE);
            }
        }
        Sleep(100);
    }
    fprintf(stderr, "the desktop gives a screen of %dx%d, not %dx%d\n", w, h, width, height);
    return 1;
}
