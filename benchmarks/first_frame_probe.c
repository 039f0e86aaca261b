// SPDX-License-Identifier: MIT
/* Start-up time of a program as its user sees it: from exec to the first frame on the X
 * display in which one of its level tiles is drawn. The probe starts the program itself,
 * then polls the X server every half millisecond for a mapped top-level window of the
 * given title and reads back, from the server, the 24 x 24 pixels at the given place in
 * that window: it counts as painted once the tile's white top-left corner, black
 * bottom-right corner and a red (high) or grey (low) centre are on the screen. The program
 * is then ended with SIGTERM. Nothing in the program is changed or told about it.
 *
 *   benchmark_first_frame_probe TITLE X Y PROGRAM [ARGUMENTS...]
 *
 * Prints the milliseconds from just before fork/exec to the first painted frame; exit
 * status 1 when no such frame came within 20 s. */
#define _POSIX_C_SOURCE 200809L

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

/* A window that goes away between two requests is not an error here. */
static int ignore_x_errors(Display *display, XErrorEvent *error) {
    (void)display;
    (void)error;
    return 0;
}

static int has_title(Display *display, Window window, const char *title) {
    XTextProperty name;
    int matches = 0;
    if (XGetWMName(display, window, &name) && name.value != NULL) {
        matches = strcmp((const char *)name.value, title) == 0;
        XFree(name.value);
    }
    return matches;
}

static Window find_viewable_window(Display *display, const char *title) {
    Window root_return = 0, parent_return = 0, *children = NULL, found = 0;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children,
                    &count)) {
        return 0;
    }
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable && has_title(display, children[i], title)) {
            found = children[i];
        }
    }
    if (children != NULL) {
        XFree(children);
    }
    return found;
}

static int tile_painted(Display *display, Window window, int x, int y) {
    XImage *image = XGetImage(display, window, x, y, 24, 24, AllPlanes, ZPixmap);
    if (image == NULL) {
        return 0;
    }
    const unsigned long top_left = XGetPixel(image, 0, 0) & 0xFFFFFF;
    const unsigned long bottom_right = XGetPixel(image, 23, 23) & 0xFFFFFF;
    const unsigned long centre = XGetPixel(image, 12, 12) & 0xFFFFFF;
    XDestroyImage(image);
    return top_left == 0xFFFFFF && bottom_right == 0x000000 &&
           (centre == 0xFF0000 || centre == 0x848484);
}

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: benchmark_first_frame_probe TITLE X Y PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const char *title = argv[1];
    const int x = atoi(argv[2]);
    const int y = atoi(argv[3]);
    Display *display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "benchmark_first_frame_probe: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(ignore_x_errors);

    const double start = now_ms();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[4], argv + 4);
        _exit(127);
    }
    double painted_at = -1;
    const struct timespec pause = {0, 500000};
    while (now_ms() - start < 20000) {
        const Window window = find_viewable_window(display, title);
        if (window != 0 && tile_painted(display, window, x, y)) {
            painted_at = now_ms();
            break;
        }
        if (waitpid(child, NULL, WNOHANG) == child) {
            fprintf(stderr,
                    "benchmark_first_frame_probe: the program ended before its first frame\n");
            XCloseDisplay(display);
            return 1;
        }
        nanosleep(&pause, NULL);
    }
    kill(child, SIGTERM);
    waitpid(child, NULL, 0);
    XCloseDisplay(display);
    if (painted_at < 0) {
        fprintf(stderr, "benchmark_first_frame_probe: no painted frame within 20 s\n");
        return 1;
    }
    printf("%.1f\n", painted_at - start);
    return 0;
}
