// SPDX-License-Identifier: MIT
/* What the test stand-ins for libolvane.so.1 share: each call of one of the five functions
 * appends one line, its name and argument values, to the file that an environment variable
 * names, so that a test sees exactly which calls a client made, in order. The file is
 * opened and closed for every line, so that a client killed at any moment leaves every
 * call it made in it. */
#ifndef MARROWGATE_TESTS_CALL_LOG_H
#define MARROWGATE_TESTS_CALL_LOG_H

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

static void appendCallLine(const char *logVariable, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

static void appendCallLine(const char *logVariable, const char *format, ...) {
    const char *path = getenv(logVariable);
    if (path == NULL) {
        return;
    }
    FILE *log = fopen(path, "a");
    if (log == NULL) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    vfprintf(log, format, arguments);
    va_end(arguments);
    fputc('\n', log);
    fclose(log);
}

#endif
