// The file sender of the transfer task, on the console port's transfer line (zmline.h)
// with the frame layer of zm.h: ZMODEM after the published protocol when the far end
// answers with a ZMODEM header, else YMODEM batch, or plain XMODEM with '-X'. Files
// come from the unit's file area; "rz\r" is sent first to start a receiver.
//
// Options (letters may be grouped; "-/x" upper-cases x): + a b B n c cmd C n d e f
// i cmd k L n l n N n o p P n q r t n T u v w n X y Y. A word that does not start
// with '-', or "-" alone, is a file ("-": standard input under $ONAME or "s0.sz").
// Unknown letters, missing or out-of-range values: the usage text on the error stream.
//
// With a verbosity above 0 (the default) the run writes its reports and traces to a
// stream of its own appended to "szlog" in the file area, closed at the run's end.
// SIGINT (unless ignored) and SIGTERM are caught for the run only: the handler sets a
// flag, the run sends the cancel sequence and ends ("sz: caught signal %d; exiting");
// while data streams SIGINT instead stops the stream and waits for the receiver.
// The earlier dispositions are restored at the end of the run.
#pragma once

// Result of SzMain: SZ_FAILED is the run's outcome 128 (the cancel sequence was sent).
enum SZ_RESULT : int { SZ_OK = 0, SZ_FAILED = 128, SZ_USAGE = 2 };

// One run; argv[0] is the program name.
int SzMain(int argc, char** argv);
// The sender's settings back to their defaults (every run starts with it).
void szClear();
