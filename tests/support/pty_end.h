// Test support: a pty pair as the strict serial fakes play it. The program opens the
// slave path as its serial device; the fake reads and writes the master, which is raw
// and non-blocking. The slave stays open here too, so the master never sees a hang-up
// while the program opens and closes its side. Both ends are closed on destruction
// (declare it so the fake's reading thread is joined first).
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace qmxtest {

struct PtyEnd {
  int master = -1;
  int slave = -1;
  std::string slave_path;

  PtyEnd() = default;
  ~PtyEnd() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  PtyEnd(const PtyEnd&) = delete;
  PtyEnd& operator=(const PtyEnd&) = delete;

  // Opens the pair: master raw and non-blocking, slave path kept. False if openpty fails.
  bool open() {
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
    slave_path = name;
    termios t{};
    if (tcgetattr(master, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(master, TCSANOW, &t);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    return true;
  }
};

}  // namespace qmxtest
