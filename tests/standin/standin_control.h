// SPDX-License-Identifier: MIT
/* The stand-in device library scripted from the test program that links it in
 * (olvane_standin_static), instead of from the environment. standin_reset() switches the
 * stand-in to this script for the rest of the process; the other calls change one part of
 * it. The script and the log mean what the environment variables and the log file of
 * olvane_standin.c mean, and the log's lines are the file's lines, without the newline. */
#ifndef MARROWGATE_TESTS_STANDIN_CONTROL_H
#define MARROWGATE_TESTS_STANDIN_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The defaults (one board, in slot 0, "Stand-in board <n>" with product id 0x8002 in every
 * slot, levels all low, no counting port, no failure), an empty log, the default index
 * unbound and no read counted. */
void standin_reset(void);
/* OLVANE_STANDIN_BOARDS. */
void standin_set_boards(uint32_t mask);
/* OLVANE_STANDIN_PRODUCT_<slot> and OLVANE_STANDIN_NAME_<slot>: nameLength bytes of name. */
void standin_set_board(unsigned slot, uint32_t productId, const char *name, size_t nameLength);
/* OLVANE_STANDIN_LEVELS_<slot>. */
void standin_set_levels(unsigned slot, const uint8_t levels[6]);
/* OLVANE_STANDIN_COUNTING_PORT; -1 for none. */
void standin_set_counting_port(int port);
/* OLVANE_STANDIN_FAIL: replaces every injected failure ("" for none). A call number N
 * counts the calls since standin_reset or standin_clear_calls. */
void standin_set_failures(const char *failures);

/* The log: its number of lines, and one of them (null past the end), valid until the next
 * standin_reset or standin_clear_calls, which empties it and counts the calls anew. */
size_t standin_call_count(void);
const char *standin_call(size_t number);
void standin_clear_calls(void);

#ifdef __cplusplus
}
#endif

#endif
