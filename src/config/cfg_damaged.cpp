// Copies of damaged record files (see cfg_damaged.h).
#include "config/cfg_damaged.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/bformat.h"
#include "platform/pathxlate.h"
#include "platform/report.h"

namespace {

constexpr const char* kDamagedTag = ".damaged-";

std::string damaged_resolved(const char* name) {
  char path[1024];
  _fileuser_path_translate(path, sizeof path, name, __FILE__, __LINE__);
  return path;
}

// Folder and base name of a resolved path.
void split_path(const std::string& path, std::string* folder, std::string* base) {
  const size_t slash = path.rfind('/');
  *folder = slash == std::string::npos ? "." : path.substr(0, slash);
  *base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Order of two copies' suffixes ("yyyymmdd-hhmmss" or "yyyymmdd-hhmmss-N"): by time,
// then by N (no N counts as 1), so "-10" follows "-9".
struct CopyAge {
  std::string stamp;
  unsigned long n;
  std::string path;
  bool operator<(const CopyAge& o) const { return stamp != o.stamp ? stamp < o.stamp : n < o.n; }
};

CopyAge age_of(const std::string& suffix, const std::string& path) {
  CopyAge a{suffix, 1, path};
  const size_t dash = suffix.find('-', 9);
  if (dash != std::string::npos) {
    a.stamp = suffix.substr(0, dash);
    a.n = strtoul(suffix.c_str() + dash + 1, nullptr, 10);
  }
  return a;
}

std::vector<CopyAge> copies_of(const std::string& path) {
  std::string folder, base;
  split_path(path, &folder, &base);
  const std::string prefix = base + kDamagedTag;
  std::vector<CopyAge> found;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return found;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
      found.push_back(age_of(name.substr(prefix.size()), folder + "/" + name));
  }
  closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

// Closes a descriptor on every way out.
class CopyFd {
 public:
  explicit CopyFd(int fd) : fd_(fd) {}
  ~CopyFd() {
    if (fd_ >= 0) close(fd_);
  }
  CopyFd(const CopyFd&) = delete;
  CopyFd& operator=(const CopyFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Copies everything from `in` to `out` and flushes `out` to disk. 0 or an errno.
int copy_all(int in, int out) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return w < 0 ? errno : EIO;
      done += w;
    }
  }
  return fsync(out) == 0 ? 0 : errno;
}

// Copies `from` into a new file `to` (never an existing one) and flushes it to disk,
// so that the copy is safe before the caller touches the original. 0 or an errno.
int copy_new(const std::string& from, const std::string& to) {
  CopyFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return errno;
  CopyFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (out.get() < 0) return errno;
  const int err = copy_all(in.get(), out.get());
  if (err) unlink(to.c_str());  // ours: made above with O_EXCL
  return err;
}

// A new copy's path: the time of day, and "-N" after it when `existing` holds a copy
// of that second (N above every such copy's, so a removed older copy's name is never
// taken again and the new copy sorts last).
std::string new_copy_path(const std::string& path, const std::vector<CopyAge>& existing) {
  const time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &t);
  unsigned long n = 0;
  for (const CopyAge& c : existing)
    if (c.stamp == stamp && c.n > n) n = c.n;
  std::string name = path + kDamagedTag + stamp;
  if (n > 0) name += "-" + std::to_string(n + 1);
  return name;
}

}  // namespace

std::vector<std::string> cfg_damaged_copies(const char* filename) {
  std::vector<std::string> paths;
  for (const CopyAge& c : copies_of(damaged_resolved(filename))) paths.push_back(c.path);
  return paths;
}

std::string cfg_file_keep_damaged(const char* filename, const char* what) {
  const std::string path = damaged_resolved(filename);
  std::string copy;
  int err = path.empty() ? ENAMETOOLONG : 0;
  if (!err) {
    // Room for the new copy first: the copies beyond the newest KEEP - 1 go.
    std::vector<CopyAge> old = copies_of(path);
    copy = new_copy_path(path, old);
    while (old.size() >= static_cast<size_t>(CFG_DAMAGED_KEEP)) {
      unlink(old.front().path.c_str());
      old.erase(old.begin());
    }
    err = copy_new(path, copy);
    if (err) copy.clear();
  }
  char text[512];
  if (copy.empty())
    MySnprintf(text, sizeof text, "record file %s damaged (%s): no copy kept (%s)", filename, what, strerror(err));
  else
    MySnprintf(text, sizeof text, "record file %s damaged (%s): copy kept as %s", filename, what, copy.c_str());
  LOG_ERROR(RPT_WARNING, text);
  return copy;
}
