// Hand-over of the serial console port to the file transfers. A PC on the console
// port (logical port 1) keeps the line quiet for more than 3 s, sends a line break,
// gets "\r\nPress +++ and ENTER to start terminal\r\n" at 115200/8/n/1 and answers
// "+++" within 5 s; the transfer task then takes the port from the console and runs a
// small command line on it: "rz" (any case) and "rb" start the receiver, "sz" the
// sender; "exit", an idle time of 300 s or another hand-over sequence give the port back to the console.
//
// zmodem_char sees every byte of port 1 (the console's receive handler, or
// zmodem_intpt while the task owns the port); zmodem_format is called by the console
// when it acts on the break; zmodem_task is the transfer task.
#pragma once

#include <atomic>

#include "qmx_types.h"

enum ZMODEM_RUN_STATE : int { ZMR_IDLE = 0, ZMR_START = 1, ZMR_RUN = 2, ZMR_FINISH = 3 };
enum ZMODEM_LOGON_STATE : int { ZMS_IDLE = 0, ZMS_GETQUIET1 = 1, ZMS_GETPROMPT = 2, ZMS_GETPLUS = 3, ZMS_RUNNING = 4 };

extern std::atomic<int> zmodem_run_state;
extern std::atomic<int> zmodem_logon_state;
// Event counters for the comm-debug pages (wrapping at 256); counter 0 counts bytes
// dropped because the command line's ring was full.
constexpr int ZMODEM_EVENT_COUNT = 96;
extern BYTE zmodem_event[ZMODEM_EVENT_COUNT];
extern TASKHDL zmodem_task_no;

constexpr const char* zmodem_fmt = "115200/8/n/1";
constexpr const char* zmodem_prompt = "\r\nPress +++ and ENTER to start terminal\r\n";
constexpr WORD ZMODEM_PORT = 1;
constexpr int ZMODEM_RING = 16;
constexpr int ZMODEM_LINE = 100;
constexpr int ZMODEM_WORDS = 10;
constexpr int ZMODEM_WORD = 40;

// Once, from the communication set-up: the ring, stamps and mailbox; the task when
// the serial console is enabled.
void zmodem_init();
// The hand-over recogniser: one byte of port 1 with its status word (bit value 8: a
// line break).
void zmodem_char(int chr, WORD errcode);
// The console acts on the break: port 1 to zmodem_fmt, the prompt sent.
void zmodem_format();
// The transfer task.
DWORD zmodem_task(void* ptr);
// Event handler of port 1 while the task owns it.
void zmodem_intpt(WORD logical_port, WORD interrupt_type, void* user_data);
// Sends a message on port 1 followed by one NUL (and to the debug output).
void zmodem_tx(const char* str);

// The command line, for tests: applies the backspaces of a typed line (ending in a
// carriage return) and splits it into at most ZMODEM_WORDS words. Returns the word
// count, or -1 when a word is longer than ZMODEM_WORD - 1 characters (the line is
// then ignored).
int zmodem_split(const char* typed, int length, char words[ZMODEM_WORDS][ZMODEM_WORD]);

// What a split line asks for: "rz" (any case) and "rb" the receiver, "sz" (any case)
// with at least one more word the sender, "setup" (nothing), "exit"; else ignored.
enum ZMODEM_COMMAND : int { ZMC_IGNORED = 0, ZMC_RECEIVER, ZMC_SENDER, ZMC_SETUP, ZMC_EXIT };
int zmodem_command_kind(int argc, char words[ZMODEM_WORDS][ZMODEM_WORD]);
// The sender's argument vector from the words: a file name alone gets the option "-e"
// before it. Returns the count; argv[count] is null.
int zmodem_sender_argv(int argc, char words[ZMODEM_WORDS][ZMODEM_WORD], char* argv[ZMODEM_WORDS + 2]);
