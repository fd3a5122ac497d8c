// The Windows socket interface calls the transports use, over POSIX sockets.
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>

#include "platform/report.h"
#include "platform/sysport.h"

// Passes the Windows-named socket calls on to POSIX: ioctlsocket ORs O_NONBLOCK into the flags it
// has just read, so the socket's other flags survive, and a failed call leaves its cause in errno
// for WSAGetLastError_ex.
int ioctlsocket(SOCKET s, long command, DWORD*) {
  if (command != FIONBIO) _report_error(RPT_FATAL, "", __FILE__, __LINE__, FALSE, FALSE);
  const int flags = fcntl(s, F_GETFL, 0);
  if (flags == -1) return -1;
  return fcntl(s, F_SETFL, flags | O_NONBLOCK) == -1 ? -1 : 0;
}

int closesocket(SOCKET s) { return close(s); }

int _select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, struct timeval* timeout) {
  return select(nfds, readfds, writefds, exceptfds, timeout);
}

int WSAGetLastError_ex() { return errno; }

void WSASetLastError(int) {}
