// DOS services over the host's file system: the current directory only,
// names matched without regard to case, text files with the DOS line rules
// (and a lone LF as a line end too), and new files that replace old ones only
// once they are safely on disk.
#include "platform/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstring>

#include "platform/machine_state.h"
#include "platform/sim_machine.h"

namespace platform {

namespace {

std::string g_directory = ".";
int g_fixed_hours = -1, g_fixed_minutes = 0;
EmergencyHandler g_emergency = nullptr;
void* g_emergency_context = nullptr;
EmergencyHandler g_host_emergency = nullptr;
void* g_host_emergency_context = nullptr;
bool g_fatal_throws = false;

constexpr unsigned char kCtrlZ = 0x1A;

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

bool NameIsLocal(std::string_view name) {
  return !name.empty() && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         name != "." && name != "..";
}

std::string PathOf(std::string_view name) { return g_directory + "/" + std::string(name); }

// A folder may hold many thousands of entries, so one lookup reads it once,
// compares names before anything else, and asks the file system for the type
// of an entry only when the listing itself does not say (or gives a link,
// which counts as what it points to).
enum class EntryKind { kFile, kDirectory, kOther };

EntryKind KindOf(int dir_fd, const dirent& e) {
  if (e.d_type == DT_REG) return EntryKind::kFile;
  if (e.d_type == DT_DIR) return EntryKind::kDirectory;
  if (e.d_type != DT_LNK && e.d_type != DT_UNKNOWN) return EntryKind::kOther;
  struct stat st;
  if (fstatat(dir_fd, e.d_name, &st, 0) != 0) return EntryKind::kOther;
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  return S_ISDIR(st.st_mode) ? EntryKind::kDirectory : EntryKind::kOther;
}

// Calls Visit(entry, upper-case name) for every entry but . and ..
template <typename Visit>
void ForEachEntry(Visit visit) {
  DIR* d = opendir(g_directory.c_str());
  if (!d) return;
  std::string upper;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    upper.assign(name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    visit(dirfd(d), *e, upper);
  }
  closedir(d);
}

// The order of every listing: by the name without regard to case, then as written.
struct SortKey {
  std::string upper, name;
  bool operator<(const SortKey& o) const { return upper != o.upper ? upper < o.upper : name < o.name; }
};

bool WildMatch(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p, ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

int FromErrno(int e, int otherwise) {
  switch (e) {
    case ENOENT: return kDosFileNotFound;
    case ENOTDIR: return kDosPathNotFound;
    case EACCES: case EPERM: case EROFS: case EISDIR: return kDosAccessDenied;
    default: return otherwise;
  }
}

// Next byte of a file being read; -1 at the physical end or the read limit,
// -2 on an error.
int PeekByte(TextFile& f) {
  if (f.buf_pos < f.buf_len) return f.buf[f.buf_pos];
  const std::uint64_t left = kTextFileReadLimit - f.bytes_read;
  if (left == 0) return -1;
  ssize_t n;
  do {
    n = read(f.fd, f.buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof f.buf, left)));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -2;
  f.bytes_read += static_cast<std::uint64_t>(n);
  f.buf_len = static_cast<int>(n);
  f.buf_pos = 0;
  return n == 0 ? -1 : f.buf[0];
}

int FlushWrite(TextFile& f) {
  int done = 0;
  while (done < f.buf_len) {
    ssize_t n = write(f.fd, f.buf + done, f.buf_len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kDiskWriteError;
    done += static_cast<int>(n);
  }
  f.buf_len = 0;
  return kDosOk;
}

// The path a chain of symbolic links ends at (the path itself when it is no
// link); a relative link counts from its own folder. Empty for a loop.
std::string ResolveLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) return {};
    std::string next(target, static_cast<std::size_t>(n));
    if (next[0] != '/') next = path.substr(0, path.rfind('/') + 1) + next;
    path = std::move(next);
  }
  return {};
}

// A new file gets what the user's umask leaves of rw-rw-rw-, as any program's
// new file does. The umask is read, never set, so no other thread's file is
// created with a changed one.
mode_t NewFileMode() {
  mode_t mask = 022;
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value;
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "Umask: %o", &value) == 1) mask = static_cast<mode_t>(value);
    std::fclose(status);
  }
  return 0666 & ~mask;
}

// The file being written, for RemovePendingTempFile: a fixed buffer, so that a
// signal path may read it, published by the flag after the name is in place.
char g_temp_path[4096];
std::atomic<bool> g_temp_pending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void RegisterTempFile(const std::string& path) {
  if (path.size() >= sizeof g_temp_path) return;
  std::memcpy(g_temp_path, path.c_str(), path.size() + 1);
  g_temp_pending.store(true, std::memory_order_release);
}

void ForgetTempFile() { g_temp_pending.store(false, std::memory_order_release); }

}  // namespace

void SetCurrentDirectory(std::string path) { g_directory = path.empty() ? "." : std::move(path); }
const std::string& CurrentDirectory() { return g_directory; }

std::string FindInCurrentDirectory(std::string_view name) {
  if (!NameIsLocal(name)) return {};
  // The name as written wins over any other spelling.
  struct stat st;
  if (stat(PathOf(name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return std::string(name);
  const std::string wanted = Upper(name);
  SortKey best;
  ForEachEntry([&](int dir_fd, const dirent& e, const std::string& upper) {
    if (upper != wanted) return;
    SortKey candidate{upper, e.d_name};
    if ((best.name.empty() || candidate < best) && KindOf(dir_fd, e) == EntryKind::kFile) best = std::move(candidate);
  });
  return best.name;
}

std::string FindEntryInCurrentDirectory(std::string_view name) {
  if (!NameIsLocal(name)) return {};
  struct stat st;
  if (lstat(PathOf(name).c_str(), &st) == 0) return std::string(name);
  const std::string wanted = Upper(name);
  SortKey best;
  ForEachEntry([&](int, const dirent& e, const std::string& upper) {
    SortKey candidate{upper, e.d_name};
    if (upper == wanted && (best.name.empty() || candidate < best)) best = std::move(candidate);
  });
  return best.name;
}

std::vector<ListedName> ListCurrentDirectory() {
  std::vector<ListedName> names;
  ForEachEntry([&](int, const dirent& e, const std::string&) {
    names.push_back({e.d_name, e.d_type == DT_LNK || e.d_type == DT_UNKNOWN});
  });
  return names;
}

int FindFirst(std::string_view pattern, std::uint8_t attr_mask, SearchRec& rec) {
  rec.matches.clear();
  rec.next = 0;
  const std::string up = Upper(pattern);
  std::vector<SortKey> found;
  ForEachEntry([&](int dir_fd, const dirent& e, const std::string& upper) {
    if (e.d_name[0] == '.' && !(attr_mask & kAttrHidden)) return;
    if (!WildMatch(up, upper)) return;
    EntryKind kind = KindOf(dir_fd, e);
    if (kind == EntryKind::kOther || (kind == EntryKind::kDirectory && !(attr_mask & kAttrDirectory))) return;
    found.push_back({upper, e.d_name});
  });
  std::sort(found.begin(), found.end());
  rec.matches.reserve(found.size());
  for (SortKey& k : found) rec.matches.push_back(std::move(k.name));
  return FindNext(rec);
}

int FindNext(SearchRec& rec) {
  if (rec.next >= rec.matches.size()) return kDosNoMoreFiles;
  rec.name = rec.matches[rec.next++];
  rec.attr = kAttrArchive;
  return kDosOk;
}

int OpenForReading(TextFile& f, std::string_view name) {
  f = TextFile{};
  std::string actual = FindInCurrentDirectory(name);
  if (actual.empty()) return kDosFileNotFound;
  f.path = PathOf(actual);
  f.fd = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return FromErrno(errno, kDosAccessDenied);
  return kDosOk;
}

int ReadLine(TextFile& f, std::string& line, std::size_t max) {
  line.clear();
  if (f.fd < 0 || f.writing) return kFileNotOpen;
  if (f.at_eof) return kDosOk;
  for (;;) {
    int c = PeekByte(f);
    if (c == -2) return kDiskReadError;
    if (c == -1 || c == kCtrlZ) {
      f.at_eof = true;
      return kDosOk;
    }
    ++f.buf_pos;
    if (c == '\n') return kDosOk;  // a lone LF, as editors on this system write it
    if (c == '\r') {
      int next = PeekByte(f);
      if (next == -2) return kDiskReadError;
      if (next == '\n') ++f.buf_pos;
      return kDosOk;
    }
    if (line.size() < max) line.push_back(static_cast<char>(c));
  }
}

bool AtEof(TextFile& f) {
  if (f.fd < 0 || f.at_eof) return true;
  int c = PeekByte(f);
  // A read error is not the end: the next ReadLine reports it.
  return c == -1 || c == kCtrlZ;
}

int CreateForWriting(TextFile& f, std::string_view name) {
  f = TextFile{};
  if (!NameIsLocal(name)) return kDosPathNotFound;
  std::string actual = FindInCurrentDirectory(name);
  const std::string link = PathOf(actual.empty() ? name : std::string_view(actual));
  // Through a link to the file it names: that file is the one replaced, with
  // the new one made beside it so that the rename stays on its file system.
  f.path = ResolveLinks(link);
  if (f.path.empty()) return kDosAccessDenied;
  struct stat st;
  const bool exists = stat(f.path.c_str(), &st) == 0;
  mode_t mode = NewFileMode();
  if (exists) {
    // A file the user may not write is not replaced behind their back.
    if (!S_ISREG(st.st_mode)) return kDosAccessDenied;
    if (faccessat(AT_FDCWD, f.path.c_str(), W_OK, AT_EACCESS) != 0) return FromErrno(errno, kDosAccessDenied);
    mode = st.st_mode & 07777;
  }
  const std::size_t slash = f.path.rfind('/');
  std::string temp = f.path.substr(0, slash + 1) + "." + f.path.substr(slash + 1) + ".XXXXXX";
  f.fd = mkostemp(temp.data(), O_CLOEXEC);
  if (f.fd < 0 && exists && (errno == EACCES || errno == EPERM)) {
    // A folder the user may not write, holding a file they may: written over
    // in place, as DOS creates over an existing file. Nothing reaches it
    // before Close unless the text outgrows the buffer.
    f.fd = open(f.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (f.fd < 0) return FromErrno(errno, kDosAccessDenied);
    f.writing = true;
    return kDosOk;
  }
  if (f.fd < 0) return FromErrno(errno, kDiskWriteError);
  RegisterTempFile(temp);
  fchmod(f.fd, mode);
  // Root saving another user's file leaves it theirs (a no-op otherwise).
  if (exists && (st.st_uid != geteuid() || st.st_gid != getegid())) {
    int ignored = fchown(f.fd, st.st_uid, st.st_gid);
    (void)ignored;
  }
  f.temp_path = temp;
  f.writing = true;
  return kDosOk;
}

int WriteText(TextFile& f, std::string_view text) {
  if (f.fd < 0 || !f.writing) return kFileNotOpen;
  for (char c : text) {
    if (f.buf_len == static_cast<int>(sizeof f.buf)) {
      if (int e = FlushWrite(f)) return e;
    }
    f.buf[f.buf_len++] = static_cast<unsigned char>(c);
  }
  return kDosOk;
}

int WriteLineEnd(TextFile& f) { return WriteText(f, "\r\n"); }

int CloseFile(TextFile& f) {
  if (f.fd < 0) return kFileNotOpen;
  if (!f.writing) {
    close(f.fd);
    f.fd = -1;
    return kDosOk;
  }
  int error = FlushWrite(f);
  if (f.temp_path.empty()) {  // in place: the old text beyond the new goes
    const off_t end = lseek(f.fd, 0, SEEK_CUR);
    if (!error && (end < 0 || ftruncate(f.fd, end) != 0)) error = kDiskWriteError;
    if (!error && fsync(f.fd) != 0) error = kDiskWriteError;
    if (close(f.fd) != 0 && !error) error = kDiskWriteError;
    f.fd = -1;
    return error;
  }
  if (!error && fsync(f.fd) != 0) error = kDiskWriteError;
  if (close(f.fd) != 0 && !error) error = kDiskWriteError;
  f.fd = -1;
  if (!error && rename(f.temp_path.c_str(), f.path.c_str()) != 0) error = FromErrno(errno, kDiskWriteError);
  if (error) unlink(f.temp_path.c_str());
  ForgetTempFile();
  if (error) return error;
  const std::string folder = f.path.substr(0, f.path.rfind('/') + 1);
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);  // the rename itself must survive a crash too
    close(dir);
  }
  return kDosOk;
}

void AbandonFile(TextFile& f) {
  if (f.fd >= 0) close(f.fd);
  if (f.writing && !f.temp_path.empty()) {
    unlink(f.temp_path.c_str());
    ForgetTempFile();
  }
  f.fd = -1;
}

void RemovePendingTempFile() {
  if (g_temp_pending.load(std::memory_order_acquire)) unlink(g_temp_path);
}

const char* DosErrorText(int code) {
  switch (code) {
    case kDosFileNotFound: return "file not found";
    case kDosPathNotFound: return "path not found";
    case kDosAccessDenied: return "file access denied";
    case kDiskReadError: return "disk read error";
    case kDiskWriteError: return "disk write error";
    case kFileNotOpen: return "file not open";
    default: return "I/O error";
  }
}

TimeOfDay GetTime() {
  TimeOfDay t;
  if (g_fixed_hours >= 0) {
    t.hours = g_fixed_hours;
    t.minutes = g_fixed_minutes;
    return t;
  }
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local;
  localtime_r(&ts.tv_sec, &local);
  t.hours = local.tm_hour;
  t.minutes = local.tm_min;
  t.seconds = local.tm_sec;
  t.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
  return t;
}

void SetFixedTime(int hours, int minutes) {
  g_fixed_hours = hours;
  g_fixed_minutes = minutes;
}

void SetEmergencyHandler(EmergencyHandler fn, void* context) {
  g_emergency = fn;
  g_emergency_context = context;
}

void SetHostEmergencyHandler(EmergencyHandler fn, void* context) {
  g_host_emergency = fn;
  g_host_emergency_context = context;
}

void SetFatalThrows(bool throws) { g_fatal_throws = throws; }

void FatalError(int code, std::string_view what) {
  std::string line = "Error " + std::to_string(code) + ": " + DosErrorText(code);
  if (!what.empty()) line += " (" + std::string(what) + ")";
  if (g_emergency) g_emergency(g_emergency_context);
  if (g_host_emergency) g_host_emergency(g_host_emergency_context);
  if (g_fatal_throws) throw SimFatal(code, line);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  _exit(1);
}

}  // namespace platform
