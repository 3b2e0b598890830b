// Libraries opened at run time through our own declarations of their calls
// (the SCIP engine, the Redis client): what every loader does alike.
#pragma once

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace libzemlor::dynamic_library {

// Why the file at `path` cannot be a shared object of this process, or empty
// when it may be handed to dlopen. The system loader maps the file's
// segments and reads them through the mapping: a segment that reaches past
// the end of a truncated file ends the process with SIGBUS instead of an
// error, so the header and every segment with file contents are checked
// against the file's size first.
inline std::string unusable_file(const std::string& path) {
  // Non-blocking: a named pipe in the library's place must not hang the call.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};  // dlopen's own error names what is missing
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "not a regular file";
  const auto size = static_cast<std::uint64_t>(st.st_size);
  ElfW(Ehdr) header{};
  if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      header.e_ident[EI_MAG0] != ELFMAG0 || header.e_ident[EI_MAG1] != ELFMAG1 ||
      header.e_ident[EI_MAG2] != ELFMAG2 || header.e_ident[EI_MAG3] != ELFMAG3) {
    return "not an ELF file (" + std::to_string(size) + " bytes)";
  }
  // A file of another class or byte order is the system loader's to refuse,
  // which it does with an error of its own; only ours are read further.
  if (header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
      header.e_ident[EI_DATA] != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB)) {
    return {};
  }
  if (header.e_type != ET_DYN) return "not a shared object";
  if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0 || header.e_phoff > size ||
      static_cast<std::uint64_t>(header.e_phnum) * sizeof(ElfW(Phdr)) > size - header.e_phoff) {
    return "truncated or damaged: its program headers do not lie within its " + std::to_string(size) +
           " bytes";
  }
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  const auto bytes = static_cast<ssize_t>(segments.size() * sizeof(ElfW(Phdr)));
  if (pread(fd, segments.data(), static_cast<std::size_t>(bytes), static_cast<off_t>(header.e_phoff)) !=
      bytes) {
    return "its program headers cannot be read";
  }
  for (const ElfW(Phdr) & s : segments) {
    if (s.p_filesz == 0) continue;
    if (s.p_offset > size || s.p_filesz > size - s.p_offset) {
      return "truncated or damaged: a segment of " + std::to_string(s.p_filesz) + " bytes at byte " +
             std::to_string(s.p_offset) + " does not lie within its " + std::to_string(size) + " bytes";
    }
  }
  return {};
}

// Opens `path` with `flags`; nullptr with the loader's reason in `why`. A
// file that the check above refuses is never handed to the system loader.
// A bare file name is found by the system loader in its own directories
// (the system's installed libraries) and is opened as it stands.
inline void* open(const std::string& path, int flags, std::string& why) {
  if (path.find('/') != std::string::npos) {
    if (std::string reason = unusable_file(path); !reason.empty()) {
      why = path + ": " + reason;
      return nullptr;
    }
  }
  void* handle = dlopen(path.c_str(), flags);
  if (handle == nullptr) {
    const char* e = dlerror();
    why = e != nullptr ? e : path + ": cannot be opened";
  }
  return handle;
}

// Resolves one declared call into its slot; the first name missing is kept
// for the refusal text.
template <class Fn>
void resolve(void* handle, const char* name, Fn*& slot, std::string& missing) {
  slot = reinterpret_cast<Fn*>(dlsym(handle, name));
  if (slot == nullptr && missing.empty()) missing = name;
}

}  // namespace libzemlor::dynamic_library
