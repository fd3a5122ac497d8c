// The file sender of the transfer task: ZMODEM after the published protocol, on the
// console port's transfer line (zmline.h), with the frame layer of zm.h. "sz [-e] [-k]
// file..." sends each file from the unit's file area; the far end is a ZMODEM receiver
// ("rz" is sent first to start one).
#pragma once

// Result of SzMain.
enum SZ_RESULT : int { SZ_OK = 0, SZ_FAILED = 1, SZ_USAGE = 2 };

// One run; argv[0] is the program name. Options: -e escape every control character,
// -k 1,024-byte subpackets (the default), -q quiet. The rest are file names.
int SzMain(int argc, char** argv);
