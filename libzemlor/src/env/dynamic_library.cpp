// Opening a library at run time without handing the system loader a file
// that can end the process: each file is opened once, checked, copied into
// a sealed memory file, checked there and loaded as that copy
// (/proc/self/fd/N).
#include "dynamic_library.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "zemlor_test.h"

namespace libzemlor::dynamic_library {
namespace {

// Called with the checked file's path between the check and the load: the
// test entry below replaces the file there, as another process could.
std::atomic<void (*)(const char*)> g_between_check_and_load{nullptr};

// A descriptor closed when dropped, unless kept.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  // Left open for the life of the process.
  void keep() { fd_ = -1; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The largest file copied for loading: SCIP's library, the largest loaded,
// is about 20 MB. A larger file is refused rather than loaded in place: the
// copy is what keeps a file cut short or rewritten after its check from
// ending the process when the loader reads it.
constexpr std::uint64_t kMaxCopy = std::uint64_t{256} << 20;

// A private copy of a library in a folder of its own (mode 0700), where no
// /proc names a descriptor for the loader or no memory file can be made:
// removed, with its folder, when dropped (the loader keeps its mappings).
// Its file is held under a shared lock (flock) while the copy lives, so
// that a copy whose process was killed before the removal is known by its
// free lock and removed by the next process that makes one.
struct FolderCopy {
  std::string folder, file;
  FolderCopy() = default;
  FolderCopy(const FolderCopy&) = delete;
  FolderCopy& operator=(const FolderCopy&) = delete;
  ~FolderCopy() {
    if (!file.empty()) ::unlink(file.c_str());
    if (!folder.empty()) ::rmdir(folder.c_str());
  }
};

// One file as the check found it.
struct Library {
  std::string path;  // as found: for messages, and the loader's $ORIGIN
  // The bytes checked and loaded: a private copy of the file, made before
  // the check, so that the file changed or replaced afterwards (even in
  // place, as cp over it does) is never what the loader maps.
  Descriptor fd;
  std::unique_ptr<FolderCopy> folder_copy;  // where the copy is a file in a folder of its own
  bool foreign = false;                     // another class, byte order or machine: the loader's to refuse
  std::vector<std::string> needed;
  std::string soname;                 // DT_SONAME: the name the loader knows it by once loaded
  std::vector<std::string> run_path;  // DT_RUNPATH, else DT_RPATH, as written
  bool runpath = false;               // DT_RUNPATH: the run paths of those that need it are not searched
};

// Non-blocking: a named pipe in the library's place must not hang the call.
Descriptor open_file(const std::string& path) {
  return Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

bool read_at(int fd, void* out, std::size_t bytes, std::uint64_t offset) {
  return pread(fd, out, bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
}

// This library's own ELF header: the class and machine of every library it
// can load.
const ElfW(Ehdr) & own_header() {
  static const auto* header = [] {
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&own_header), &info);
    return static_cast<const ElfW(Ehdr)*>(info.dli_fbase);
  }();
  return *header;
}

std::vector<std::string> split_path_list(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(':', start), list.size());
    if (end > start) out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// What the library needs and where it looks for it, from its dynamic
// section, read through the descriptor like the rest. A section that cannot
// be read so leaves both lists empty and the file to the loader's judgement.
void read_dynamic(const std::vector<ElfW(Phdr)>& segments, Library& lib) {
  const ElfW(Phdr)* dynamic = nullptr;
  for (const ElfW(Phdr) & s : segments) {
    if (s.p_type == PT_DYNAMIC) dynamic = &s;
  }
  if (dynamic == nullptr) return;
  std::vector<ElfW(Dyn)> entries(dynamic->p_filesz / sizeof(ElfW(Dyn)));
  if (entries.empty() ||
      !read_at(lib.fd.get(), entries.data(), entries.size() * sizeof(ElfW(Dyn)), dynamic->p_offset)) {
    return;
  }
  std::uint64_t table = 0, table_size = 0;
  for (const ElfW(Dyn) & d : entries) {
    if (d.d_tag == DT_NULL) break;
    if (d.d_tag == DT_STRTAB) table = d.d_un.d_ptr;
    if (d.d_tag == DT_STRSZ) table_size = d.d_un.d_val;
  }
  // The string table is named by its address: its place in the file is
  // found through the segment that loads it.
  std::string strings;
  for (const ElfW(Phdr) & s : segments) {
    if (s.p_type != PT_LOAD || table < s.p_vaddr || table - s.p_vaddr >= s.p_filesz) continue;
    const std::uint64_t within = table - s.p_vaddr;
    if (table_size == 0 || table_size > s.p_filesz - within) return;
    strings.resize(table_size);
    if (!read_at(lib.fd.get(), strings.data(), table_size, s.p_offset + within)) return;
    break;
  }
  if (strings.empty()) return;
  // std::string ends in a NUL of its own: a last name left open stops there.
  auto text = [&](std::uint64_t at) { return at < strings.size() ? std::string(strings.c_str() + at) : ""; };
  std::string runpath, rpath;
  bool has_runpath = false;
  for (const ElfW(Dyn) & d : entries) {
    if (d.d_tag == DT_NULL) break;
    if (d.d_tag == DT_NEEDED) lib.needed.push_back(text(d.d_un.d_val));
    if (d.d_tag == DT_SONAME) lib.soname = text(d.d_un.d_val);
    if (d.d_tag == DT_RUNPATH) {
      runpath = text(d.d_un.d_val);
      has_runpath = true;
    }
    if (d.d_tag == DT_RPATH) rpath = text(d.d_un.d_val);
  }
  // The loader ignores DT_RPATH where DT_RUNPATH is present.
  lib.run_path = split_path_list(has_runpath ? runpath : rpath);
  lib.runpath = has_runpath;
}

// Why the file open in `lib` cannot be a shared object of this process, or
// empty when it may be handed to the loader: the loader maps its header and
// every segment with file contents, each of which must lie within the file.
std::string check(Library& lib) {
  const int fd = lib.fd.get();
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "not a regular file";
  const auto size = static_cast<std::uint64_t>(st.st_size);
  ElfW(Ehdr) header{};
  if (!read_at(fd, &header, sizeof header, 0) || header.e_ident[EI_MAG0] != ELFMAG0 ||
      header.e_ident[EI_MAG1] != ELFMAG1 || header.e_ident[EI_MAG2] != ELFMAG2 ||
      header.e_ident[EI_MAG3] != ELFMAG3) {
    return "not an ELF file (" + std::to_string(size) + " bytes)";
  }
  // A file of another class, byte order or machine is refused by the loader
  // with an error of its own (and passed over in a search): only ours are
  // read further.
  const ElfW(Ehdr) & own = own_header();
  if (header.e_ident[EI_CLASS] != own.e_ident[EI_CLASS] || header.e_ident[EI_DATA] != own.e_ident[EI_DATA] ||
      header.e_machine != own.e_machine) {
    lib.foreign = true;
    return {};
  }
  if (header.e_type != ET_DYN) return "not a shared object";
  if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0 || header.e_phoff > size ||
      static_cast<std::uint64_t>(header.e_phnum) * sizeof(ElfW(Phdr)) > size - header.e_phoff) {
    return "truncated or damaged: its program headers do not lie within its " + std::to_string(size) +
           " bytes";
  }
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  if (!read_at(fd, segments.data(), segments.size() * sizeof(ElfW(Phdr)), header.e_phoff)) {
    return "its program headers cannot be read";
  }
  for (const ElfW(Phdr) & s : segments) {
    if (s.p_filesz == 0) continue;
    if (s.p_offset > size || s.p_filesz > size - s.p_offset) {
      return "truncated or damaged: a segment of " + std::to_string(s.p_filesz) + " bytes at byte " +
             std::to_string(s.p_offset) + " does not lie within its " + std::to_string(size) + " bytes";
    }
  }
  read_dynamic(segments, lib);
  return {};
}

enum class Opened { Missing, Refused, Checked };

// Without /proc mounted there is no name for a descriptor.
bool have_proc() {
  static const bool have = ::access("/proc/self/fd", F_OK) == 0;
  return have;
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A sealed memory file for the copy of `path`, or none (-1) where the
// system makes none. Made executable where the system asks for that to be
// said.
Descriptor memory_file(const std::string& path) {
  constexpr unsigned kExec = 0x10U;  // MFD_EXEC, unknown to older kernels and headers
  const std::string name = base_name(path);
  int fd = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | kExec);
  if (fd < 0 && errno == EINVAL) fd = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  return Descriptor(fd);
}

constexpr const char* kCopyPrefix = "zemlor-lib-";

struct CloseDir {
  void operator()(DIR* dir) const { closedir(dir); }
};

std::string copy_root() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
}

// Removes the copies that processes of this user left when killed between
// a copy and its load: folders named as ours, of this user, whose files no
// process holds locked. A folder left empty (killed before its file was
// made) goes once it is a minute old; a younger one may be about to get
// its file.
void remove_stale_copies() {
  const std::string root = copy_root();
  std::unique_ptr<DIR, CloseDir> dir(opendir(root.c_str()));
  if (!dir) return;
  const uid_t me = geteuid();
  while (const dirent* entry = readdir(dir.get())) {
    if (std::strncmp(entry->d_name, kCopyPrefix, std::strlen(kCopyPrefix)) != 0) continue;
    Descriptor folder(
        ::openat(dirfd(dir.get()), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (folder.get() < 0 || fstat(folder.get(), &st) != 0 || st.st_uid != me) continue;
    const int listed = fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    std::unique_ptr<DIR, CloseDir> inside(listed >= 0 ? fdopendir(listed) : nullptr);
    if (!inside) {
      if (listed >= 0) ::close(listed);
      continue;
    }
    bool busy = false, any = false;
    while (const dirent* file = readdir(inside.get())) {
      if (std::strcmp(file->d_name, ".") == 0 || std::strcmp(file->d_name, "..") == 0) continue;
      any = true;
      Descriptor copy(::openat(folder.get(), file->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat fs{};
      // Held while its process lives; the removal is made under the lock,
      // which that process checks once it holds its own.
      if (copy.get() < 0 || fstat(copy.get(), &fs) != 0 || !S_ISREG(fs.st_mode) || fs.st_uid != me ||
          flock(copy.get(), LOCK_EX | LOCK_NB) != 0) {
        busy = true;
        continue;
      }
      ::unlinkat(folder.get(), file->d_name, 0);
    }
    if (busy || (!any && time(nullptr) - st.st_mtime < 60)) continue;
    ::unlinkat(dirfd(dir.get()), entry->d_name, AT_REMOVEDIR);
  }
}

// A file of our own for the copy of `path`, in a new folder that only this
// user can enter; the descriptor is opened for writing, and holds the
// copy's lock.
Descriptor folder_file(const std::string& path, std::unique_ptr<FolderCopy>& copy) {
  static std::once_flag cleaned;
  std::call_once(cleaned, remove_stale_copies);
  std::string folder = copy_root() + "/" + kCopyPrefix + "XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return Descriptor();
  copy = std::make_unique<FolderCopy>();
  copy->folder = folder;
  copy->file = folder + "/" + base_name(path);
  Descriptor fd(::open(copy->file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  struct stat st{};
  if (fd.get() >= 0 && (flock(fd.get(), LOCK_SH) != 0 || fstat(fd.get(), &st) != 0 || st.st_nlink == 0)) {
    // Taken for a stale copy by another process in the moment before the
    // lock: made again.
    errno = EAGAIN;
    return Descriptor();
  }
  return fd;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

enum class Copied { Whole, Changed, Failed };

// Copies the whole of `from` into `to`: Changed where the file is not as it
// was when the copy began (another process writes it; a file that grows is
// not read past its size then), Failed on an error (errno says which).
Copied copy_whole(int from, int to) {
  struct stat before{}, after{};
  if (fstat(from, &before) != 0) return Copied::Failed;
  std::vector<char> buffer(std::size_t{1} << 20);
  std::uint64_t at = 0;
  for (;;) {
    if (at > static_cast<std::uint64_t>(before.st_size)) return Copied::Changed;
    const ssize_t got = pread(from, buffer.data(), buffer.size(), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Copied::Failed;
    if (got == 0) break;
    for (ssize_t put = 0; put < got;) {
      const ssize_t n = ::write(to, buffer.data() + put, static_cast<std::size_t>(got - put));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Copied::Failed;
      put += n;
    }
    at += static_cast<std::uint64_t>(got);
  }
  if (fstat(from, &after) != 0) return Copied::Failed;
  return same_file(before, after) && at == static_cast<std::uint64_t>(after.st_size) ? Copied::Whole
                                                                                     : Copied::Changed;
}

// Replaces the descriptor of `lib` (its file) with one of a private copy of
// its bytes: a sealed memory file, or a file in a folder of its own where
// /proc or memory files are missing. Empty, or the reason for a refusal.
std::string take_copy(Library& lib) {
  constexpr int kAttempts = 3;
  struct stat st{};
  if (fstat(lib.fd.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kMaxCopy) {
    return "is " + std::to_string(st.st_size) + " bytes, more than the " + std::to_string(kMaxCopy) +
           " bytes (256 MiB) a library is copied up to for loading: not loaded";
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::unique_ptr<FolderCopy> folder;
    Descriptor copy = have_proc() ? memory_file(lib.path) : Descriptor();
    if (copy.get() < 0) copy = folder_file(lib.path, folder);
    if (copy.get() < 0 && errno == EAGAIN && folder) continue;
    if (copy.get() < 0) return std::string("cannot be copied for loading: ") + std::strerror(errno);
    const Copied copied = copy_whole(lib.fd.get(), copy.get());
    if (copied == Copied::Failed) return std::string("cannot be copied for loading: ") + std::strerror(errno);
    if (copied == Copied::Changed) continue;
    if (folder) {
      // Read back through a descriptor of its own, which the loader's name
      // (the path) then opens alike, and which holds the lock from here on.
      Descriptor reread(::open(folder->file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (reread.get() < 0 || flock(reread.get(), LOCK_SH) != 0) {
        return std::string("cannot be copied for loading: ") + std::strerror(errno);
      }
      copy = std::move(reread);
    } else {
      // Nothing can change the bytes from here on. A kernel without seals
      // still leaves the memory file to this process alone.
      fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    }
    lib.fd = std::move(copy);
    lib.folder_copy = std::move(folder);
    return {};
  }
  return "it changed while it was being read";
}

// Opens and checks the file at `path`: Missing when it cannot be opened
// (errno says why), Refused with the reason in `why`. The file is checked
// where it is first, so that a file refused is never copied, and then its
// copy is checked, which is what is loaded.
Opened open_checked(const std::string& path, Library& lib, std::string& why) {
  lib.path = path;
  lib.fd = open_file(path);
  if (lib.fd.get() < 0) return Opened::Missing;
  std::string reason = check(lib);
  // A foreign file is refused by the loader from its header, read through
  // the descriptor; without /proc the loader would read it by its path.
  if (reason.empty() && (!lib.foreign || !have_proc())) {
    reason = take_copy(lib);
    if (reason.empty()) {
      lib.needed.clear();
      lib.run_path.clear();
      lib.soname.clear();
      reason = check(lib);
    }
  }
  if (!reason.empty()) {
    why = path + ": " + reason;
    return Opened::Refused;
  }
  return Opened::Checked;
}

// The loader knows a library by the name it was opened with and answers a
// known name with the library already loaded. A descriptor of ours stays
// open while its library is loaded, so its number is not reused; a name
// left by another's library whose descriptor was since closed is passed
// over with a descriptor of another number.
std::string descriptor_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool name_in_use(const std::string& name) {
  struct Search {
    const std::string* name;
    bool found;
  } search{&name, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        s->found = info->dlpi_name != nullptr && *s->name == info->dlpi_name;
        return s->found ? 1 : 0;
      },
      &search);
  return search.found;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Hands the checked copy to the loader.
void* load(Library& lib, int flags, std::string& why) {
  std::vector<Descriptor> passed_over;
  std::string name;
  if (lib.folder_copy) {
    name = lib.folder_copy->file;
  } else if (have_proc()) {
    while (name_in_use(descriptor_name(lib.fd.get()))) {
      const int other = fcntl(lib.fd.get(), F_DUPFD_CLOEXEC, lib.fd.get() + 1);
      if (other < 0) {
        why = lib.path + ": " + std::strerror(errno);
        return nullptr;
      }
      passed_over.push_back(std::exchange(lib.fd, Descriptor(other)));
    }
    name = descriptor_name(lib.fd.get());
  } else {
    name = lib.path;
  }
  void* handle = dlopen(name.c_str(), flags);
  // The loader holds its own mappings of a copy in a folder.
  lib.folder_copy.reset();
  if (handle == nullptr) {
    const char* e = dlerror();
    why = e != nullptr ? replaced(e, name, lib.path) : lib.path + ": cannot be opened";
    return nullptr;
  }
  // A descriptor named to the loader stays open, so that its number, and so
  // the name, is not reused while the library is loaded.
  if (name == descriptor_name(lib.fd.get())) lib.fd.keep();
  return handle;
}

// Expands the loader's $ORIGIN in one entry of a run path; empty for an
// entry with another token, which is left to the loader's own search.
std::string expand_origin(const std::string& entry, const std::string& origin) {
  std::string out = replaced(replaced(entry, "${ORIGIN}", origin), "$ORIGIN", origin);
  return out.find('$') == std::string::npos ? out : std::string();
}

std::string folder_of(const std::string& path) {
  std::string full = path;
  if (full.front() != '/') {
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    full = std::string(cwd ? cwd.get() : ".") + "/" + full;
  }
  return full.substr(0, full.rfind('/'));
}

// Whether a library of this name is in the process already: the loader then
// takes that one and reads no file. The probe reads headers, maps nothing.
bool loaded_already(const std::string& name) {
  void* probe = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (probe != nullptr) dlclose(probe);
  return probe != nullptr;
}

// Checks and loads, each by its descriptor and their own needs first, the
// libraries `lib` needs that its run path finds (a wheel's companions, as
// libgfortran beside libscip), so that the loader finds them loaded by
// their names when it loads `lib`; what no run path finds is the system's.
// `inherited` holds the DT_RPATH folders of the libraries that need `lib`,
// and of those that need them, which the loader searches after a DT_RPATH
// of its own and not at all for a library with a DT_RUNPATH.
// False with the reason; the handles taken are added to `taken`.
bool load_companions(const Library& lib, const std::vector<std::string>& inherited, int flags,
                     std::set<std::string>& seen, std::vector<void*>& taken, std::string& why) {
  std::vector<std::string> own;
  for (const std::string& entry : lib.run_path) {
    if (std::string folder = expand_origin(entry, folder_of(lib.path)); !folder.empty()) {
      own.push_back(std::move(folder));
    }
  }
  std::vector<std::string> passed_on = inherited;
  if (!lib.runpath) passed_on.insert(passed_on.begin(), own.begin(), own.end());
  const std::vector<std::string>& folders = lib.runpath ? own : passed_on;
  for (const std::string& name : lib.needed) {
    if (name.empty() || name.find('/') != std::string::npos || !seen.insert(name).second) continue;
    if (loaded_already(name)) continue;
    for (const std::string& folder : folders) {
      Library companion;
      const Opened opened = open_checked(folder + "/" + name, companion, why);
      if (opened == Opened::Refused) {
        why += " (needed by " + lib.path + ")";
        return false;
      }
      if (opened == Opened::Missing || companion.foreign) continue;  // passed over by the loader as well
      if (companion.soname != name) {
        // Loaded from its copy, it is known to the loader by its own name
        // alone: a library needing it by another would not find it.
        why = companion.path + ": its name (" + (companion.soname.empty() ? "none" : companion.soname) +
              ") is not the name " + lib.path + " needs it by (" + name + ")";
        return false;
      }
      if (!load_companions(companion, passed_on, flags, seen, taken, why)) return false;
      void* handle = load(companion, flags, why);
      if (handle == nullptr) return false;
      taken.push_back(handle);
      break;
    }
  }
  return true;
}

// The folders the loader searches for a bare name opened from this
// library: run paths, LD_LIBRARY_PATH as the process started with it, and
// the system's folders, in the loader's order.
std::vector<std::string> search_folders() {
  std::vector<std::string> out;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&search_folders), &info) == 0 || info.dli_fname == nullptr) return out;
  void* self = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (self == nullptr) return out;
  Dl_serinfo size{};
  if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0) {
    std::unique_ptr<Dl_serinfo, decltype(&std::free)> list(
        static_cast<Dl_serinfo*>(std::malloc(size.dls_size)), &std::free);
    if (list) {
      *list = size;
      if (dlinfo(self, RTLD_DI_SERINFO, list.get()) == 0) {
        for (unsigned i = 0; i < list->dls_cnt; ++i) out.emplace_back(list->dls_serpath[i].dls_name);
      }
    }
  }
  dlclose(self);
  return out;
}

// The files that the system's library cache (ldconfig's /etc/ld.so.cache)
// names for `name`, in its order: it holds the folders the system adds
// to its own (/usr/local/lib, say).
std::vector<std::string> cached_files(const std::string& name) {
  std::vector<std::string> out;
  Descriptor fd(::open("/etc/ld.so.cache", O_RDONLY | O_CLOEXEC));
  struct stat st{};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || st.st_size <= 0 || st.st_size > (64 << 20)) return out;
  std::string cache(static_cast<std::size_t>(st.st_size), '\0');
  if (!read_at(fd.get(), cache.data(), cache.size(), 0)) return out;
  // The current format, alone or after the old one; names are offsets
  // from its header. Header: magic and version (20 bytes), the number of
  // entries, the size of the names, flags, then 24 bytes to the entries of
  // 24 bytes each: flags, name, file, an unused word and the hardware
  // capabilities (non-zero for a variant in a subfolder, passed over).
  constexpr std::string_view kMagic = "glibc-ld.so.cache1.1";
  const std::size_t base = cache.find(kMagic);
  if (base == std::string::npos || cache.size() - base < 48) return out;
  auto word = [&](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, cache.data() + at, sizeof v);
    return v;
  };
  const std::uint64_t count = word(base + 20);
  if (count > (cache.size() - base - 48) / 24) return out;
  auto text = [&](std::uint32_t at) -> std::string {
    if (base + at >= cache.size()) return {};
    return std::string(cache.c_str() + base + at);
  };
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t entry = base + 48 + static_cast<std::size_t>(i) * 24;
    std::uint64_t hwcap = 0;
    std::memcpy(&hwcap, cache.data() + entry + 16, sizeof hwcap);
    if (hwcap == 0 && text(word(entry + 4)) == name) out.push_back(text(word(entry + 8)));
  }
  return out;
}

// The file the loader would load for a bare name: the first of this
// process's class and machine in its folders, then in its cache. (The
// loader reads its cache before the system's folders; the two orders part
// only for one name in a system folder and, with other contents, in a
// folder that only the cache names.)
bool find_bare(const std::string& name, Library& lib, std::string& why) {
  std::vector<std::string> files;
  for (const std::string& folder : search_folders()) files.push_back(folder + "/" + name);
  for (std::string& file : cached_files(name)) files.push_back(std::move(file));
  for (const std::string& file : files) {
    Library candidate;
    const Opened opened = open_checked(file, candidate, why);
    if (opened == Opened::Refused) return false;
    if (opened == Opened::Missing || candidate.foreign) continue;
    lib = std::move(candidate);
    return true;
  }
  why = name + ": not found in the folders the loader searches or in the system's library cache";
  return false;
}

}  // namespace

void* open(const std::string& path, int flags, std::string& why) {
  Library lib;
  if (path.find('/') == std::string::npos) {
    // Loaded already (by another package, say): nothing new is mapped. The
    // probe reads headers without mapping anything.
    if (void* probe = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
      void* handle = dlopen(path.c_str(), flags | RTLD_NOLOAD);
      dlclose(probe);
      if (handle != nullptr) return handle;
    }
    if (!find_bare(path, lib, why)) return nullptr;
  } else if (const Opened opened = open_checked(path, lib, why); opened != Opened::Checked) {
    if (opened == Opened::Missing) why = path + ": cannot be opened: " + std::strerror(errno);
    return nullptr;
  }
  std::set<std::string> seen;
  std::vector<void*> companions;
  void* handle = nullptr;
  if (load_companions(lib, {}, flags, seen, companions, why)) {
    if (auto between = g_between_check_and_load.load()) between(lib.path.c_str());
    handle = load(lib, flags, why);
  }
  // The library holds its companions itself once loaded.
  for (void* companion : companions) dlclose(companion);
  return handle;
}

}  // namespace libzemlor::dynamic_library

extern "C" ZMR_API int ZMRtest_openlibrary(const char* path, void (*between)(const char* checked), char* text,
                                           int size) {
  namespace dl = libzemlor::dynamic_library;
  static std::mutex one_at_a_time;
  std::lock_guard<std::mutex> hold(one_at_a_time);
  dl::g_between_check_and_load.store(between);
  std::string why;
  void* handle = dl::open(path != nullptr ? path : "", RTLD_NOW | RTLD_LOCAL, why);
  dl::g_between_check_and_load.store(nullptr);
  std::string out = why;
  if (handle != nullptr) {
    link_map* map = nullptr;
    out = dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr ? map->l_name : "";
  }
  if (text != nullptr && size > 0) {
    const std::size_t n = std::min(out.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(text, out.data(), n);
    text[n] = '\0';
  }
  return handle != nullptr ? 0 : 1;
}
