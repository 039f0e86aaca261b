// SPDX-License-Identifier: MIT
/* A stand-in for libolvane.so.1: the five functions of OLVANE.h over no bench, scripted by
 * the test and logging every call, for the tests that run a program over another library
 * of the same ABI (built as libolvane.so.1 and found through LD_LIBRARY_PATH), and for the
 * test programs that link it in (scripted through standin_control.h instead).
 *
 * It checks its arguments as the library does, in the same order and with the same
 * statuses: the device index, then the pointers, then the line or the mask, then (where
 * the library looks at its bench) a failure the script injects, then the board that the
 * index names, with the default index bound to the first board it names successfully. A
 * failing call writes nothing through its pointers.
 *
 * Environment (read at every call, so a test may change it between two calls):
 *   OLVANE_STANDIN_LOG      the file that every call appends one line to (none: no log)
 *   OLVANE_STANDIN_BOARDS   mask of the slots holding a board (default 0x01: slot 0 alone)
 *   OLVANE_STANDIN_PRODUCT_<n>  the product id of the board in slot n (default 0x8002)
 *   OLVANE_STANDIN_NAME_<n>     its name (default "Stand-in board <n>"); \xHH is byte HH and
 *                               \\ a backslash, so a name may hold any byte, a zero included
 *   OLVANE_STANDIN_LEVELS   what DIO_ReadAll reads, twelve hex digits, port A0 first
 *                           (default 000000000000)
 *   OLVANE_STANDIN_LEVELS_<n>   what it reads of the board in slot n, if not that
 *   OLVANE_STANDIN_COUNTING_PORT  a port 0 to 5 that reads instead the number of
 *                           DIO_ReadAll calls that succeeded before, modulo 256, so that
 *                           lines move from one read to the next (default: none)
 *   OLVANE_STANDIN_WIRES    SLOT:LINE>[!]SLOT:LINE[,...]: the line after > reads the latch
 *                           of the line before it (inverted with !), whatever the port's
 *                           direction, for wirings that the bench cannot make; a line at the
 *                           end of several wires reads high when any of them is high. The
 *                           latches are this process's, from its DIO_Configure and
 *                           DIO_Write1 calls that succeeded, 0 before the first (default:
 *                           no wire)
 *   OLVANE_STANDIN_FAIL     FUNCTION[@INDEX][#N]=STATUS[,...]: the status that a board
 *                           function returns once its arguments pass, at the device index
 *                           given (as passed: -3 is the default index) or at any, in its
 *                           Nth call (from 1, of that function, counted since the library
 *                           was loaded) or in every one; FUNCTION * names all four, and of
 *                           two entries that match a call, the later wins. GetDevices has
 *                           no status: OLVANE_STANDIN_BOARDS=0 is its "no bench".
 *
 * Log: one line per call, written whole by one write(2) before the call returns:
 *   FUNCTION ARGUMENT... -> RESULT
 * with the arguments in the header's order. A number is written as passed, an input
 * pointer as the value it points to (*NameLength in decimal, *DirectionMask as 0x%04x, Data
 * as twelve hex digits), an output or reserved pointer as "set", and a null pointer as
 * "null". RESULT is the status in decimal, or for GetDevices the mask as 0x%02x:
 *   GetDevices -> 0x05
 *   QueryDeviceInfo 0 set 256 set null null -> 0
 *   DIO_Configure -3 0 0x0021 010203040506 -> 0
 *   DIO_ReadAll 6 set -> 99
 *   DIO_Write1 2 26 1 -> 3
 *
 * Compiled with STANDIN_LACKS_<FUNCTION> (STANDIN_LACKS_QueryDeviceInfo, ...), it lacks
 * that function, as a broken replacement library would, and logs "loaded" from its
 * initialisation, so that a test sees whether a program that needs the function ran any of
 * the library's code. */
#define _POSIX_C_SOURCE 200809L

#include "standin_control.h"

#include <OLVANE.h>

#include <fcntl.h>
#include <pthread.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum Function {
    GET_DEVICES,
    QUERY_DEVICE_INFO,
    DIO_CONFIGURE,
    DIO_READ_ALL,
    DIO_WRITE1,
    FUNCTIONS
};

static const char *const functionNames[FUNCTIONS] = {"GetDevices", "QueryDeviceInfo",
                                                     "DIO_Configure", "DIO_ReadAll", "DIO_Write1"};

#define NAME_BYTES 1024u
#define LINE_BYTES 256u
#define NO_PORT (-1)
#define MAX_FAILURES 16u
#define ANY_INDEX INT32_MIN
#define MAX_WIRES 64u

struct Board {
    uint32_t productId;
    char name[NAME_BYTES];
    size_t nameLength;
    uint8_t levels[OLVANE_PORT_COUNT];
};

struct Failure {
    int function;             /* FUNCTIONS: all four board functions */
    int32_t deviceIndex;      /* ANY_INDEX: all */
    unsigned long callNumber; /* 0: every call */
    uint32_t status;
};

struct Wire {
    unsigned fromSlot, fromLine;
    unsigned toSlot, toLine;
    bool inverted;
};

struct Script {
    uint32_t boards;
    struct Board board[OLVANE_DEVICE_COUNT];
    int countingPort;
    struct Failure failures[MAX_FAILURES];
    size_t failureCount;
    struct Wire wires[MAX_WIRES];
    size_t wireCount;
};

/* What the process shares between its threads: the control API's script and log, the
 * default index's binding and the read count, all under one mutex. */
static pthread_mutex_t state = PTHREAD_MUTEX_INITIALIZER;
static bool controlled;       /* scripted through standin_control.h, not the environment */
static struct Script control; /* its script */
static char **controlLog;     /* and its log */
static size_t controlLogLength;
static size_t controlLogCapacity;
static int32_t boundSlot = -1;
static unsigned long successfulReads;
static unsigned long callsOf[FUNCTIONS];                        /* counted for FUNCTION#N */
static uint8_t latches[OLVANE_DEVICE_COUNT][OLVANE_PORT_COUNT]; /* what the wires read */

static void defaultScript(struct Script *script) {
    memset(script, 0, sizeof *script);
    script->boards = 0x01;
    script->countingPort = NO_PORT;
    for (unsigned slot = 0; slot < OLVANE_DEVICE_COUNT; ++slot) {
        script->board[slot].productId = OLVANE_MARROWGATE_PRODUCT_ID;
        const int length =
            snprintf(script->board[slot].name, NAME_BYTES, "Stand-in board %u", slot);
        script->board[slot].nameLength = length > 0 ? (size_t)length : 0;
    }
}

static unsigned long numberOr(const char *text, unsigned long fallback) {
    if (text == NULL || *text == '\0') {
        return fallback;
    }
    char *end = NULL;
    const unsigned long value = strtoul(text, &end, 0);
    return *end == '\0' ? value : fallback;
}

static int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

/* Decodes \xHH and \\ in text into name; returns the number of bytes. */
static size_t decodeName(const char *text, char *name) {
    size_t length = 0;
    while (*text != '\0' && length < NAME_BYTES) {
        if (text[0] == '\\' && text[1] == '\\') {
            name[length++] = '\\';
            text += 2;
        } else if (text[0] == '\\' && text[1] == 'x' && hexDigit(text[2]) >= 0 &&
                   hexDigit(text[3]) >= 0) {
            name[length++] = (char)(hexDigit(text[2]) * 16 + hexDigit(text[3]));
            text += 4;
        } else {
            name[length++] = *text++;
        }
    }
    return length;
}

static int functionNamed(const char *name, size_t length) {
    for (int function = 0; function < FUNCTIONS; ++function) {
        if (strlen(functionNames[function]) == length &&
            strncmp(functionNames[function], name, length) == 0) {
            return function;
        }
    }
    return -1;
}

/* FUNCTION[@INDEX]=STATUS[,...]; an entry it cannot read is left out. */
static void readFailures(const char *text, struct Script *script) {
    while (text != NULL && *text != '\0' && script->failureCount < MAX_FAILURES) {
        const char *equals = strchr(text, '=');
        if (equals == NULL) {
            return;
        }
        struct Failure failure = {.function = -1, .deviceIndex = ANY_INDEX};
        const char *at = memchr(text, '@', (size_t)(equals - text));
        const char *hash = memchr(text, '#', (size_t)(equals - text));
        const char *nameEnd = at != NULL ? at : hash != NULL ? hash : equals;
        if (nameEnd - text == 1 && *text == '*') {
            failure.function = FUNCTIONS;
        } else {
            failure.function = functionNamed(text, (size_t)(nameEnd - text));
        }
        if (at != NULL) {
            failure.deviceIndex = (int32_t)strtol(at + 1, NULL, 10);
        }
        if (hash != NULL) {
            failure.callNumber = strtoul(hash + 1, NULL, 10);
        }
        char *end = NULL;
        failure.status = (uint32_t)strtoul(equals + 1, &end, 0);
        if (failure.function > GET_DEVICES) {
            script->failures[script->failureCount++] = failure;
        }
        text = *end == ',' ? end + 1 : NULL;
    }
}

/* The status that the script injects into this call, or OLVANE_OK; called with the mutex
 * held. */
static uint32_t injectedFailure(const struct Script *script, enum Function function,
                                int32_t deviceIndex) {
    uint32_t status = OLVANE_OK;
    for (size_t entry = 0; entry < script->failureCount; ++entry) {
        const struct Failure *failure = &script->failures[entry];
        if ((failure->function == (int)function || failure->function == FUNCTIONS) &&
            (failure->deviceIndex == ANY_INDEX || failure->deviceIndex == deviceIndex) &&
            (failure->callNumber == 0 || failure->callNumber == callsOf[function])) {
            status = failure->status;
        }
    }
    return status;
}

static void readLevels(const char *text, uint8_t levels[OLVANE_PORT_COUNT]) {
    if (text == NULL || strlen(text) != (size_t)2 * OLVANE_PORT_COUNT) {
        return;
    }
    uint8_t read[OLVANE_PORT_COUNT];
    for (size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
        const int high = hexDigit(text[2 * port]);
        const int low = hexDigit(text[2 * port + 1]);
        if (high < 0 || low < 0) {
            return;
        }
        read[port] = (uint8_t)(high * 16 + low);
    }
    memcpy(levels, read, sizeof read);
}

/* SLOT:LINE; returns the text after it, or NULL when it is not one. */
static const char *readWireEnd(const char *text, unsigned *slot, unsigned *line) {
    char *end = NULL;
    const unsigned long slotNumber = strtoul(text, &end, 10);
    if (end == text || *end != ':' || slotNumber >= OLVANE_DEVICE_COUNT) {
        return NULL;
    }
    const char *lineText = end + 1;
    const unsigned long lineNumber = strtoul(lineText, &end, 10);
    if (end == lineText || lineNumber >= OLVANE_LINE_COUNT) {
        return NULL;
    }
    *slot = (unsigned)slotNumber;
    *line = (unsigned)lineNumber;
    return end;
}

/* SLOT:LINE>[!]SLOT:LINE[,...]; reading stops at the first wire it cannot read. */
static void readWires(const char *text, struct Script *script) {
    while (text != NULL && *text != '\0' && script->wireCount < MAX_WIRES) {
        struct Wire wire = {0};
        text = readWireEnd(text, &wire.fromSlot, &wire.fromLine);
        if (text == NULL || *text != '>') {
            return;
        }
        wire.inverted = text[1] == '!';
        text = readWireEnd(text + (wire.inverted ? 2 : 1), &wire.toSlot, &wire.toLine);
        if (text == NULL || (*text != '\0' && *text != ',')) {
            return;
        }
        script->wires[script->wireCount++] = wire;
        text = *text == ',' ? text + 1 : NULL;
    }
}

static bool bitOf(const uint8_t ports[OLVANE_PORT_COUNT], unsigned line) {
    return ((ports[line / OLVANE_LINES_PER_PORT] >> (line % OLVANE_LINES_PER_PORT)) & 1u) != 0;
}

/* The levels of the board in slot with the wires that end on it applied to them; called
 * with the mutex held. */
static void applyWires(const struct Script *script, unsigned slot,
                       uint8_t levels[OLVANE_PORT_COUNT]) {
    uint8_t wired[OLVANE_PORT_COUNT] = {0};
    uint8_t high[OLVANE_PORT_COUNT] = {0};
    for (size_t entry = 0; entry < script->wireCount; ++entry) {
        const struct Wire *wire = &script->wires[entry];
        if (wire->toSlot != slot) {
            continue;
        }
        const uint8_t bit = (uint8_t)(1u << (wire->toLine % OLVANE_LINES_PER_PORT));
        wired[wire->toLine / OLVANE_LINES_PER_PORT] |= bit;
        if (bitOf(latches[wire->fromSlot], wire->fromLine) != wire->inverted) {
            high[wire->toLine / OLVANE_LINES_PER_PORT] |= bit;
        }
    }
    for (size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
        levels[port] = (uint8_t)((levels[port] & ~wired[port]) | high[port]);
    }
}

static void environmentScript(struct Script *script) {
    defaultScript(script);
    script->boards = (uint32_t)numberOr(getenv("OLVANE_STANDIN_BOARDS"), script->boards) &
                     ((1u << OLVANE_DEVICE_COUNT) - 1u);
    for (unsigned slot = 0; slot < OLVANE_DEVICE_COUNT; ++slot) {
        char variable[64];
        snprintf(variable, sizeof variable, "OLVANE_STANDIN_PRODUCT_%u", slot);
        script->board[slot].productId =
            (uint32_t)numberOr(getenv(variable), script->board[slot].productId);
        snprintf(variable, sizeof variable, "OLVANE_STANDIN_NAME_%u", slot);
        const char *name = getenv(variable);
        if (name != NULL) {
            script->board[slot].nameLength = decodeName(name, script->board[slot].name);
        }
    }
    uint8_t levels[OLVANE_PORT_COUNT] = {0};
    readLevels(getenv("OLVANE_STANDIN_LEVELS"), levels);
    for (unsigned slot = 0; slot < OLVANE_DEVICE_COUNT; ++slot) {
        char variable[64];
        snprintf(variable, sizeof variable, "OLVANE_STANDIN_LEVELS_%u", slot);
        memcpy(script->board[slot].levels, levels, OLVANE_PORT_COUNT);
        readLevels(getenv(variable), script->board[slot].levels);
    }
    const unsigned long port = numberOr(getenv("OLVANE_STANDIN_COUNTING_PORT"), OLVANE_PORT_COUNT);
    script->countingPort = port < OLVANE_PORT_COUNT ? (int)port : NO_PORT;
    readFailures(getenv("OLVANE_STANDIN_FAIL"), script);
    readWires(getenv("OLVANE_STANDIN_WIRES"), script);
}

/* The script this call runs by; called with the mutex held. */
static void currentScript(struct Script *script) {
    if (controlled) {
        *script = control;
    } else {
        environmentScript(script);
    }
}

/* Appends a line to the control API's log or the environment's log file; called with the
 * mutex held. */
static void appendLine(const char *line) {
    if (controlled) {
        if (controlLogLength == controlLogCapacity) {
            const size_t capacity = controlLogCapacity == 0 ? 64 : 2 * controlLogCapacity;
            char **grown = realloc(controlLog, capacity * sizeof *grown);
            if (grown == NULL) {
                abort();
            }
            controlLog = grown;
            controlLogCapacity = capacity;
        }
        char *copy = strdup(line);
        if (copy == NULL) {
            abort();
        }
        controlLog[controlLogLength++] = copy;
        return;
    }
    const char *path = getenv("OLVANE_STANDIN_LOG");
    if (path == NULL) {
        return;
    }
    /* One write of the whole line to a file opened for appending: lines of threads and
     * processes never mix, and a client killed at any moment leaves every call it made. */
    const int file = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0) {
        return;
    }
    char text[LINE_BYTES + 1];
    const int length = snprintf(text, sizeof text, "%s\n", line);
    const size_t size = length < 0 ? 0 : (size_t)length < sizeof text ? (size_t)length : LINE_BYTES;
    const ssize_t written = write(file, text, size);
    (void)written; /* a test that finds a line missing says so */
    close(file);
}

static const char *given(const void *pointer) {
    return pointer == NULL ? "null" : "set";
}

static bool isValidIndex(int32_t deviceIndex) {
    return (deviceIndex >= 0 && deviceIndex < (int32_t)OLVANE_DEVICE_COUNT) ||
           deviceIndex == OLVANE_DEFAULT_DEVICE_INDEX;
}

/* The slot that a valid index names, as the library resolves it; called with the mutex
 * held. */
static uint32_t resolveSlot(const struct Script *script, int32_t deviceIndex, unsigned *slot) {
    if (deviceIndex == OLVANE_DEFAULT_DEVICE_INDEX) {
        if (boundSlot < 0) {
            const uint32_t mask = script->boards;
            if (mask == 0 || (mask & (mask - 1)) != 0) {
                return OLVANE_ERROR_NO_UNIQUE_DEVICE;
            }
            *slot = (unsigned)__builtin_ctz(mask);
            return OLVANE_OK;
        }
        deviceIndex = boundSlot;
    }
    *slot = (unsigned)deviceIndex;
    return (script->boards >> *slot) & 1u ? OLVANE_OK : OLVANE_ERROR_NO_DEVICE;
}

/* What follows the argument checks: the injected failure, then the board. On success the
 * default index is bound and *slot names the board. Called with the mutex held. */
static uint32_t reachBoard(const struct Script *script, enum Function function, int32_t deviceIndex,
                           unsigned *slot) {
    uint32_t status = injectedFailure(script, function, deviceIndex);
    if (status != OLVANE_OK) {
        return status;
    }
    status = resolveSlot(script, deviceIndex, slot);
    if (status == OLVANE_OK && deviceIndex == OLVANE_DEFAULT_DEVICE_INDEX && boundSlot < 0) {
        boundSlot = (int32_t)*slot;
    }
    return status;
}

/* Every call: under the mutex, counted, with the script it runs by, and logged before the
 * mutex is released. */
static void beginCall(enum Function function, struct Script *script) {
    pthread_mutex_lock(&state);
    ++callsOf[function];
    currentScript(script);
}

/* A board function's call: once its arguments pass (argumentStatus), the injected failure
 * and the board that the index names, in resolveSlot's order. */
static uint32_t beginBoardCall(enum Function function, uint32_t argumentStatus, int32_t deviceIndex,
                               struct Script *script, unsigned *slot) {
    beginCall(function, script);
    return argumentStatus != OLVANE_OK ? argumentStatus
                                       : reachBoard(script, function, deviceIndex, slot);
}

static void endCall(const char *line) {
    appendLine(line);
    pthread_mutex_unlock(&state);
}

#ifndef STANDIN_LACKS_GetDevices
OLVANE_API uint32_t GetDevices(void) {
    struct Script script;
    beginCall(GET_DEVICES, &script);
    char line[LINE_BYTES];
    snprintf(line, sizeof line, "GetDevices -> 0x%02x", script.boards);
    endCall(line);
    return script.boards;
}
#endif

#ifndef STANDIN_LACKS_QueryDeviceInfo
/* The library's checks of the arguments, in its order. */
static uint32_t queryArguments(int32_t deviceIndex, const uint32_t *productId,
                               const uint32_t *nameLength, const char *name) {
    if (!isValidIndex(deviceIndex)) {
        return OLVANE_ERROR_BAD_INDEX;
    }
    return productId == NULL || nameLength == NULL || name == NULL ? OLVANE_ERROR_NULL_POINTER
                                                                   : OLVANE_OK;
}

OLVANE_API uint32_t QueryDeviceInfo(int32_t DeviceIndex, uint32_t *ProductId, uint32_t *NameLength,
                                    char *Name, void *Reserved1, void *Reserved2) {
    char capacityText[16] = "null";
    if (NameLength != NULL) {
        snprintf(capacityText, sizeof capacityText, "%u", *NameLength);
    }
    struct Script script;
    unsigned slot = 0;
    const uint32_t status =
        beginBoardCall(QUERY_DEVICE_INFO, queryArguments(DeviceIndex, ProductId, NameLength, Name),
                       DeviceIndex, &script, &slot);
    if (status == OLVANE_OK) {
        const struct Board *board = &script.board[slot];
        const size_t capacity =
            *NameLength < OLVANE_NAME_CAPACITY ? *NameLength : OLVANE_NAME_CAPACITY;
        const size_t copied = board->nameLength < capacity ? board->nameLength : capacity;
        memcpy(Name, board->name, copied);
        *ProductId = board->productId;
        *NameLength = (uint32_t)copied;
    }
    char line[LINE_BYTES];
    snprintf(line, sizeof line, "QueryDeviceInfo %d %s %s %s %s %s -> %u", DeviceIndex,
             given(ProductId), capacityText, given(Name), given(Reserved1), given(Reserved2),
             status);
    endCall(line);
    return status;
}
#endif

#ifndef STANDIN_LACKS_DIO_Configure
/* The library's checks of the arguments, in its order. */
static uint32_t configureArguments(int32_t deviceIndex, const uint16_t *mask, const uint8_t *data) {
    if (!isValidIndex(deviceIndex)) {
        return OLVANE_ERROR_BAD_INDEX;
    }
    if (mask == NULL || data == NULL) {
        return OLVANE_ERROR_NULL_POINTER;
    }
    return (*mask & ~OLVANE_ALL_PORTS_MASK) != 0 ? OLVANE_ERROR_BAD_MASK : OLVANE_OK;
}

OLVANE_API uint32_t DIO_Configure(int32_t DeviceIndex, int32_t Tristate,
                                  const uint16_t *DirectionMask, const uint8_t *Data) {
    char maskText[8] = "null";
    if (DirectionMask != NULL) {
        snprintf(maskText, sizeof maskText, "0x%04x", *DirectionMask);
    }
    char dataText[2 * OLVANE_PORT_COUNT + 1] = "null";
    if (Data != NULL) {
        for (size_t port = 0; port < OLVANE_PORT_COUNT; ++port) {
            snprintf(dataText + 2 * port, 3, "%02x", Data[port]);
        }
    }
    struct Script script;
    unsigned slot = 0;
    const uint32_t status =
        beginBoardCall(DIO_CONFIGURE, configureArguments(DeviceIndex, DirectionMask, Data),
                       DeviceIndex, &script, &slot);
    if (status == OLVANE_OK) {
        memcpy(latches[slot], Data, OLVANE_PORT_COUNT);
    }
    char line[LINE_BYTES];
    snprintf(line, sizeof line, "DIO_Configure %d %d %s %s -> %u", DeviceIndex, Tristate, maskText,
             dataText, status);
    endCall(line);
    return status;
}
#endif

#ifndef STANDIN_LACKS_DIO_ReadAll
/* The library's checks of the arguments, in its order. */
static uint32_t readArguments(int32_t deviceIndex, const uint8_t *data) {
    if (!isValidIndex(deviceIndex)) {
        return OLVANE_ERROR_BAD_INDEX;
    }
    return data == NULL ? OLVANE_ERROR_NULL_POINTER : OLVANE_OK;
}

OLVANE_API uint32_t DIO_ReadAll(int32_t DeviceIndex, uint8_t *Data) {
    struct Script script;
    unsigned slot = 0;
    const uint32_t status =
        beginBoardCall(DIO_READ_ALL, readArguments(DeviceIndex, Data), DeviceIndex, &script, &slot);
    if (status == OLVANE_OK) {
        memcpy(Data, script.board[slot].levels, OLVANE_PORT_COUNT);
        applyWires(&script, slot, Data);
        if (script.countingPort != NO_PORT) {
            Data[script.countingPort] = (uint8_t)successfulReads;
        }
        ++successfulReads;
    }
    char line[LINE_BYTES];
    snprintf(line, sizeof line, "DIO_ReadAll %d %s -> %u", DeviceIndex, given(Data), status);
    endCall(line);
    return status;
}
#endif

#ifndef STANDIN_LACKS_DIO_Write1
/* The library's checks of the arguments, in its order. */
static uint32_t writeArguments(int32_t deviceIndex, int32_t line) {
    if (!isValidIndex(deviceIndex)) {
        return OLVANE_ERROR_BAD_INDEX;
    }
    return line < 0 || line >= (int32_t)OLVANE_LINE_COUNT ? OLVANE_ERROR_BAD_LINE : OLVANE_OK;
}

OLVANE_API uint32_t DIO_Write1(int32_t DeviceIndex, int32_t Line, int32_t Level) {
    struct Script script;
    unsigned slot = 0;
    const uint32_t status =
        beginBoardCall(DIO_WRITE1, writeArguments(DeviceIndex, Line), DeviceIndex, &script, &slot);
    if (status == OLVANE_OK) {
        const uint8_t bit = (uint8_t)(1u << ((unsigned)Line % OLVANE_LINES_PER_PORT));
        uint8_t *latch = &latches[slot][(unsigned)Line / OLVANE_LINES_PER_PORT];
        *latch = (uint8_t)(Level != 0 ? *latch | bit : *latch & ~bit);
    }
    char line[LINE_BYTES];
    snprintf(line, sizeof line, "DIO_Write1 %d %d %d -> %u", DeviceIndex, Line, Level, status);
    endCall(line);
    return status;
}
#endif

#if defined(STANDIN_LACKS_GetDevices) || defined(STANDIN_LACKS_QueryDeviceInfo) ||                 \
    defined(STANDIN_LACKS_DIO_Configure) || defined(STANDIN_LACKS_DIO_ReadAll) ||                  \
    defined(STANDIN_LACKS_DIO_Write1)
__attribute__((constructor)) static void loaded(void) {
    appendLine("loaded");
}
#endif

/* The control API (standin_control.h). */

static void clearControlLog(void) {
    for (size_t line = 0; line < controlLogLength; ++line) {
        free(controlLog[line]);
    }
    controlLogLength = 0;
}

void standin_reset(void) {
    pthread_mutex_lock(&state);
    controlled = true;
    defaultScript(&control);
    clearControlLog();
    boundSlot = -1;
    successfulReads = 0;
    memset(callsOf, 0, sizeof callsOf);
    memset(latches, 0, sizeof latches);
    pthread_mutex_unlock(&state);
}

void standin_set_boards(uint32_t mask) {
    pthread_mutex_lock(&state);
    control.boards = mask & ((1u << OLVANE_DEVICE_COUNT) - 1u);
    pthread_mutex_unlock(&state);
}

void standin_set_board(unsigned slot, uint32_t productId, const char *name, size_t nameLength) {
    if (slot >= OLVANE_DEVICE_COUNT) {
        return;
    }
    pthread_mutex_lock(&state);
    struct Board *board = &control.board[slot];
    board->productId = productId;
    board->nameLength = nameLength < NAME_BYTES ? nameLength : NAME_BYTES;
    memcpy(board->name, name, board->nameLength);
    pthread_mutex_unlock(&state);
}

void standin_set_levels(unsigned slot, const uint8_t levels[6]) {
    if (slot >= OLVANE_DEVICE_COUNT) {
        return;
    }
    pthread_mutex_lock(&state);
    memcpy(control.board[slot].levels, levels, OLVANE_PORT_COUNT);
    pthread_mutex_unlock(&state);
}

void standin_set_counting_port(int port) {
    pthread_mutex_lock(&state);
    control.countingPort = port >= 0 && port < (int)OLVANE_PORT_COUNT ? port : NO_PORT;
    pthread_mutex_unlock(&state);
}

void standin_set_failures(const char *failures) {
    pthread_mutex_lock(&state);
    control.failureCount = 0;
    readFailures(failures, &control);
    pthread_mutex_unlock(&state);
}

size_t standin_call_count(void) {
    pthread_mutex_lock(&state);
    const size_t count = controlLogLength;
    pthread_mutex_unlock(&state);
    return count;
}

const char *standin_call(size_t number) {
    pthread_mutex_lock(&state);
    const char *line = number < controlLogLength ? controlLog[number] : NULL;
    pthread_mutex_unlock(&state);
    return line;
}

void standin_clear_calls(void) {
    pthread_mutex_lock(&state);
    clearControlLog();
    memset(callsOf, 0, sizeof callsOf);
    pthread_mutex_unlock(&state);
}
