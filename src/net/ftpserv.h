// FTP server hooks: the TCP/IP start made under the FTP hook's name, the platform FTP
// server's start and stop (which fail / do nothing on this platform), the callbacks
// such a server would be given, and the maintenance hold at the local keyboard that
// can delete the configuration files when the unit has no TCP/IP.
//
// The hold's waits and key spacing go through the unit network's clock seam
// (vidiru_time.h); its I/O-port writes go through ftpserv_ops so tests can record them.
#pragma once

#include "qmx_types.h"

// The platform FTP server's start parameters (passed all zero).
struct FTP_TIME_VALUE {
  long tv_sec;
  long tv_usec;
};
struct USER_RECORD {
  char UserIPAddr[20];
  char UserHostName[128];
  char UserConnectTime[32];
  char UserDisconnectTime[32];
};
struct FTP_CONFIG_PARAMS {
  short Port;
  char WDir[261];
  int TransferBufSize;
  char ServerName[100];
  FTP_TIME_VALUE DataTimeOutLen;
  FTP_TIME_VALUE CtrlTimeOutLen;
  void (*pLogReqRepFunc)(const char* text);
  DWORD size;
  int (*pAuthenticateFunc)(const char* pUserName, const char* pPassword);
  void (*pServerErrorFunc)(BOOL fFatal, const char* pErrMsg);
  void (*pLogSessionFunc)(const USER_RECORD* pUser);
};
extern FTP_CONFIG_PARAMS FtpConfig;

// Port writes of the hold (inert on this platform).
struct FTPSERV_OPS {
  void (*port_out)(WORD port, int value);
};
extern FTPSERV_OPS ftpserv_ops;
extern const FTPSERV_OPS ftpserv_ops_default;

// Trace switch of the callbacks ("FTP Debug"); off.
extern BOOL ftpserv_debug;

// Start-up: brings up the TCP/IP layer.
void FTPserv_init();
// Start-up: with TCP/IP starts the platform FTP server ("\nFTP server startup failed"
// and FALSE when it fails); without TCP/IP runs the maintenance hold and gives FALSE.
BOOL FTPserv_setup();
// Stops the platform FTP server.
void FTPserv_remove();
// The maintenance hold: returns when no key waits (and no fatal system status);
// after 'q'/'Q' (or a fatal status) it never returns.
void FTPserv_wait();

// Callbacks a platform FTP server would be given.
void FtpServerError(BOOL fFatal, const char* pErrMsg);
int FtpAuthenticate(const char* pUserName, const char* pPassword);
void FtpLogSession(const USER_RECORD* pUser);
