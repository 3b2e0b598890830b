// Files on disk: suffixes, compressed reads, atomic writes, text helpers.
#include "file_io.h"

#include <bzlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace libzemlor::files {
namespace {

// `suffix` must be passed in lower case: the tail of `s` is folded and `suffix` is not. Folding
// covers ASCII A-Z without consulting the locale, so "MODEL.LP" matches ".lp".
bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  std::string_view tail = s.substr(s.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char a = tail[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != suffix[i]) return false;
  }
  return true;
}

// An open file descriptor, closed on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is deleted because two owners would close the same descriptor number twice, and by the
  // second close that number may belong to another open file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor to the caller and leaves -1 behind, which the destructor skips.
  // write_file_atomic uses this to close the file itself and see the result of close.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Reads errno, so it has to run before any other call that may overwrite it; the callers use it
// directly after the failing system call.
std::string os_error() { return std::strerror(errno); }

// What a reader takes from a device or a pipe, whose size is not known
// beforehand: a link to /dev/zero must not read until memory runs out.
constexpr std::size_t kStreamLimit = std::size_t(256) << 20;

// Reads the bytes as stored, without decompressing. On failure `error` holds the text, and `out`
// may already hold part of the data.
bool read_raw(const std::string& path, std::string& out, std::string& error) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    error = "Unable to open file '" + path + "' for reading: " + os_error();
    return false;
  }
  // The check uses the open descriptor rather than the path, so it describes the very file that is
  // read below even if the path is replaced in between.
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) {
    error = "Unable to read file '" + path + "': not a regular file";
    return false;
  }
  out.clear();
  // The size is just a hint to avoid regrowing the string. The loop below still reads to end of
  // file, so a file that grows or shrinks meanwhile is handled.
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  std::array<char, 1 << 16> buf;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      // A signal arrived before any data was read; nothing is lost, so the read is repeated.
      if (errno == EINTR) continue;
      error = "Unable to read file '" + path + "': " + os_error();
      return false;
    }
    if (n == 0) break;
    // Checked before appending, so `out` never grows past the limit. Regular files are exempt
    // because their size on disk already bounds them.
    if (!S_ISREG(st.st_mode) && out.size() + static_cast<std::size_t>(n) > kStreamLimit) {
      error = "Unable to read file '" + path + "': more than " + std::to_string(kStreamLimit >> 20) +
              " MB from a device or pipe";
      return false;
    }
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  return true;
}

// Decompressed output may not exceed this multiple of the compressed size
// (and at least kMinLimit): a small hostile file cannot claim unbounded
// memory, while real model files stay far below it.
constexpr std::size_t kMaxRatio = 2000;
constexpr std::size_t kMinLimit = std::size_t(256) << 20;
constexpr std::size_t kMaxLimit = std::size_t(4) << 30;

// Turns a compressed size into the cap on its output. Comparing against kMaxLimit / kMaxRatio
// (2,147,483) first keeps the multiplication from overflowing. For example, 1,000 bytes would give
// 2,000,000, which is raised to 256 MiB; 1,000,000 bytes give 2,000,000,000, used as is; 3,000,000
// bytes get 4 GiB.
std::size_t inflate_limit(std::size_t compressed) {
  std::size_t limit = compressed > kMaxLimit / kMaxRatio ? kMaxLimit : compressed * kMaxRatio;
  return std::clamp(limit, kMinLimit, kMaxLimit);
}

// Ends the inflate state on every way out of gunzip's loop body. `open` is set once inflateInit2
// has succeeded, so a stream that was never set up is not ended.
struct ZStream {
  z_stream s{};
  bool open = false;
  ~ZStream() {
    if (open) inflateEnd(&s);
  }
};

// Decompresses member by member, each with a fresh stream, and appends all output to `out`. The
// limit is worked out from the whole input and compared with the total output, so splitting the
// data into many members does not raise it. Empty input still enters the loop once and fails
// there, since inflate can make no progress.
bool gunzip(const std::string& path, const std::string& in, std::string& out, std::string& error) {
  const std::size_t limit = inflate_limit(in.size());
  out.clear();
  std::size_t pos = 0;
  std::array<char, 1 << 16> buf;
  // A gzip file may hold several members back to back.
  do {
    ZStream z;
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer; raw deflate or
    // zlib-wrapped data is refused.
    if (inflateInit2(&z.s, 16 + MAX_WBITS) != Z_OK) {
      error = "Unable to decompress '" + path + "'";
      return false;
    }
    z.open = true;
    z.s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + pos));
    z.s.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size() - pos, 1u << 30));
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      z.s.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.s.avail_out = static_cast<uInt>(buf.size());
      rc = inflate(&z.s, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) {
        error = "File '" + path + "' is not valid gzip data";
        return false;
      }
      std::size_t produced = buf.size() - z.s.avail_out;
      // Tested before the append, so at most one buffer (64 KiB) is decompressed beyond what is
      // kept.
      if (out.size() + produced > limit) {
        error = "File '" + path + "' decompresses to more than " + std::to_string(limit >> 20) + " MiB";
        return false;
      }
      out.append(buf.data(), produced);
      // The input is used up, the stream has not ended and this call gave no output. `produced ==
      // 0` matters: with the input gone, inflate may still hold output that did not fit into the
      // buffer, and the loop must go on to fetch it.
      if (rc == Z_OK && produced == 0 && z.s.avail_in == 0) {
        error = "File '" + path + "' ends inside gzip data";
        return false;
      }
    }
    // next_in stops just behind the member's trailer, so the difference is the offset at which the
    // next member would begin. Anything there other than zero padding must be another gzip member,
    // or the next round fails.
    pos = static_cast<std::size_t>(reinterpret_cast<const char*>(z.s.next_in) - in.data());
    // Trailing zero padding after the last member is tolerated.
    while (pos < in.size() && in[pos] == '\0') ++pos;
  } while (pos < in.size());
  return true;
}

// The bzip2 counterpart of ZStream, with the same rule for `open`.
struct BzStream {
  bz_stream s{};
  bool open = false;
  ~BzStream() {
    if (open) BZ2_bzDecompressEnd(&s);
  }
};

// Works like gunzip, with concatenated streams and one limit over the total output. Unlike there,
// zero bytes after the last stream are not skipped: they are taken as the start of another stream
// and refused.
bool bunzip(const std::string& path, const std::string& in, std::string& out, std::string& error) {
  const std::size_t limit = inflate_limit(in.size());
  out.clear();
  std::size_t pos = 0;
  std::array<char, 1 << 16> buf;
  do {
    BzStream z;
    if (BZ2_bzDecompressInit(&z.s, 0, 0) != BZ_OK) {
      error = "Unable to decompress '" + path + "'";
      return false;
    }
    z.open = true;
    z.s.next_in = const_cast<char*>(in.data() + pos);
    z.s.avail_in = static_cast<unsigned>(std::min<std::size_t>(in.size() - pos, 1u << 30));
    int rc = BZ_OK;
    while (rc != BZ_STREAM_END) {
      z.s.next_out = buf.data();
      z.s.avail_out = static_cast<unsigned>(buf.size());
      rc = BZ2_bzDecompress(&z.s);
      if (rc != BZ_OK && rc != BZ_STREAM_END) {
        error = "File '" + path + "' is not valid bzip2 data";
        return false;
      }
      std::size_t produced = buf.size() - z.s.avail_out;
      if (out.size() + produced > limit) {
        error = "File '" + path + "' decompresses to more than " + std::to_string(limit >> 20) + " MiB";
        return false;
      }
      out.append(buf.data(), produced);
      // BZ2_bzDecompress keeps answering BZ_OK when it has no input left, so without this test a
      // truncated file would loop forever. Empty input ends here too.
      if (rc == BZ_OK && produced == 0 && z.s.avail_in == 0) {
        error = "File '" + path + "' ends inside bzip2 data";
        return false;
      }
    }
    pos = static_cast<std::size_t>(z.s.next_in - in.data());
  } while (pos < in.size());
  return true;
}

// Compresses `in` into a single gzip member. Empty input goes straight to Z_FINISH and gives a
// valid gzip stream of empty content.
bool gzip(const std::string& in, std::string& out) {
  z_stream s{};
  if (deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  // Owns no memory: the pointer is to the local `s`, and the deleter runs deflateEnd on it at each
  // return below.
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&s, deflateEnd);
  out.clear();
  std::array<char, 1 << 16> buf;
  std::size_t pos = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (s.avail_in == 0 && pos < in.size()) {
      // avail_in is a 32-bit count on common platforms, so input is fed in pieces of at most 1
      // GiB. An input of 2.5 GiB goes in as 1, 1 and 0.5 GiB.
      std::size_t chunk = std::min<std::size_t>(in.size() - pos, 1u << 30);
      s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + pos));
      s.avail_in = static_cast<uInt>(chunk);
      pos += chunk;
    }
    s.next_out = reinterpret_cast<Bytef*>(buf.data());
    s.avail_out = static_cast<uInt>(buf.size());
    // Z_FINISH is requested as soon as the last piece has been handed over, even if part of it is
    // still unread. zlib wants the same flush value repeated until Z_STREAM_END, and that holds
    // because `pos` no longer changes.
    rc = deflate(&s, pos >= in.size() ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) return false;
    out.append(buf.data(), buf.size() - s.avail_out);
  }
  return true;
}

// Same loop as gzip, with the largest block size (9, meaning 900k) and the default work factor.
bool bzip(const std::string& in, std::string& out) {
  bz_stream s{};
  if (BZ2_bzCompressInit(&s, 9, 0, 0) != BZ_OK) return false;
  std::unique_ptr<bz_stream, int (*)(bz_stream*)> guard(&s, BZ2_bzCompressEnd);
  out.clear();
  std::array<char, 1 << 16> buf;
  std::size_t pos = 0;
  int rc = BZ_RUN_OK;
  while (rc != BZ_STREAM_END) {
    if (s.avail_in == 0 && pos < in.size()) {
      std::size_t chunk = std::min<std::size_t>(in.size() - pos, 1u << 30);
      s.next_in = const_cast<char*>(in.data() + pos);
      s.avail_in = static_cast<unsigned>(chunk);
      pos += chunk;
    }
    s.next_out = buf.data();
    s.avail_out = static_cast<unsigned>(buf.size());
    // bzip2 is stricter than zlib about finishing: avail_in may not be altered by the caller once
    // BZ_FINISH has begun. All input is therefore consumed under BZ_RUN first, and BZ_FINISH
    // starts with none left.
    rc = BZ2_bzCompress(&s, pos >= in.size() && s.avail_in == 0 ? BZ_FINISH : BZ_RUN);
    // Errors are negative in bzip2; BZ_RUN_OK, BZ_FINISH_OK and BZ_STREAM_END are positive.
    if (rc < 0) return false;
    out.append(buf.data(), buf.size() - s.avail_out);
  }
  return true;
}

// The permission bits a newly created file would get: the process umask
// read without changing it (changing it would race with other threads).
mode_t new_file_mode() {
  // Used when /proc is not available or has no "Umask:" line; it leads to mode 0644.
  mode_t mask = 022;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::strncmp(line, "Umask:", 6) == 0) {
        mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
        break;
      }
    }
    std::fclose(f);
  }
  // The mask is parsed as octal above. A umask of 0027, for example, gives 0666 & ~0027 = 0640.
  return static_cast<mode_t>(0666 & ~mask);
}

// write may take fewer bytes than offered, so the rest is offered again until nothing remains. On
// false, errno still describes the failure for the caller's text, and part of the data may have
// been written.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Words that safe_name refuses as a whole name. Entries must be in lower case, since the name is
// folded before the comparison and the entry is not.
const char* const kKeywords[] = {
    "min",        "max",      "minimize",
    "maximize",   "minimum",  "maximum",
    "minimise",   "maximise", "st",
    "s.t.",       "st.",      "subject",
    "such",       "bound",    "bounds",
    "gen",        "general",  "generals",
    "integer",    "integers", "int",
    "bin",        "binary",   "binaries",
    "semi",       "semis",    "semi-continuous",
    "sos",        "end",      "free",
    "inf",        "infinity", "nan",
    "genconstrs", "pwlobj",   "multiobj",
    "s1",         "s2",
};

}  // namespace

// Strips a compression suffix first and then looks at what is left: "a.LP.gz" gives Gzip and Lp.
// The size tests require something before the suffix, so ".lp" alone is not recognised.
FileName classify(std::string_view path) {
  FileName f;
  std::string_view base = path;
  if (ends_with_ci(base, ".gz")) {
    f.compression = Compression::Gzip;
    base.remove_suffix(3);
  } else if (ends_with_ci(base, ".bz2")) {
    f.compression = Compression::Bzip2;
    base.remove_suffix(4);
  }
  struct Suffix {
    const char* text;
    Format format;
  };
  static const Suffix kModel[] = {
      {".lp", Format::Lp}, {".mps", Format::Mps}, {".rlp", Format::Rlp}, {".rew", Format::Rew}};
  static const Suffix kData[] = {{".mst", Format::Mst},  {".bas", Format::Bas}, {".prm", Format::Prm},
                                 {".sol", Format::Sol},  {".hnt", Format::Hnt}, {".ord", Format::Ord},
                                 {".json", Format::Json}};
  for (const Suffix& s : kModel) {
    if (ends_with_ci(base, s.text) && base.size() > std::strlen(s.text)) {
      f.format = s.format;
      return f;
    }
  }
  // Only the model formats may be compressed. "a.sol.gz" gets a default FileName, which drops the
  // compression found above as well.
  if (f.compression != Compression::None) return FileName{};
  for (const Suffix& s : kData) {
    if (ends_with_ci(base, s.text) && base.size() > std::strlen(s.text)) {
      f.format = s.format;
      return f;
    }
  }
  return f;
}

// Returns false with `error` set on failure, and turns running out of memory or string size into
// such an error too. For compressed files, the packed and the unpacked data are in memory
// together.
bool read_file(const std::string& path, Compression compression, std::string& out, std::string& error) {
  try {
    if (compression == Compression::None) return read_raw(path, out, error);
    std::string raw;
    if (!read_raw(path, raw, error)) return false;
    return compression == Compression::Gzip ? gunzip(path, raw, out, error) : bunzip(path, raw, out, error);
  } catch (const std::bad_alloc&) {
    error = "Out of memory reading '" + path + "'";
    return false;
  } catch (const std::length_error&) {
    error = "File '" + path + "' is too large";
    return false;
  }
}

// Compresses first, so a failure there leaves the disk untouched. A regular file is then written
// under a temporary name and renamed over the target, so a reader opening the path finds either
// the old content or the complete new one.
bool write_file_atomic(const std::string& path, Compression compression, const std::string& content,
                       std::string& error) {
  std::string packed;
  const std::string* data = &content;
  if (compression != Compression::None) {
    bool ok = compression == Compression::Gzip ? gzip(content, packed) : bzip(content, packed);
    if (!ok) {
      error = "Unable to compress data for '" + path + "'";
      return false;
    }
    data = &packed;
  }
  struct stat existing{};
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) {
    error = "Unable to write file '" + path + "': it is a directory";
    return false;
  }
  if (exists && !S_ISREG(existing.st_mode)) {
    // A device or pipe (such as /dev/stdout) is written in place: a
    // rename would replace the device entry itself.
    Fd out(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (out.get() < 0 || !write_all(out.get(), data->data(), data->size())) {
      error = "Unable to write file '" + path + "': " + os_error();
      return false;
    }
    return true;
  }
  // Through a symbolic link, the file it points to is replaced.
  std::string target = path;
  // Resolving the path first keeps a symbolic link in place; renaming onto the link's own name
  // would replace the link. If realpath fails, the path is used as given.
  if (exists) {
    std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
    if (real) target = real.get();
  }
  // The temporary file sits in the target's directory because rename does not work across file
  // systems. mkstemp replaces the six X with a unique ending, in place, so `tmpl` then holds the
  // real name.
  std::string tmpl = target + ".tmpXXXXXX";
  Fd fd(::mkstemp(tmpl.data()));
  if (fd.get() < 0) {
    error = "Unable to open file '" + path + "' for writing: " + os_error();
    return false;
  }
  // Remove the temporary file on every failing path.
  struct Unlink {
    const std::string* name;
    ~Unlink() {
      if (name != nullptr) ::unlink(name->c_str());
    }
  } cleanup{&tmpl};
  // mkstemp creates files readable by their owner alone. A replaced file keeps its permission
  // bits, and a new one gets what an ordinary create would give.
  const mode_t mode = exists ? (existing.st_mode & 07777) : new_file_mode();
  if (::fchmod(fd.get(), mode) != 0 || !write_all(fd.get(), data->data(), data->size())) {
    error = "Unable to write file '" + path + "': " + os_error();
    return false;
  }
  // Closed by hand before the rename because some file systems report a failed write only at
  // close; such a file must not replace the old one.
  if (::close(fd.release()) != 0) {
    error = "Unable to write file '" + path + "': " + os_error();
    return false;
  }
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    error = "Unable to write file '" + path + "': " + os_error();
    return false;
  }
  // The temporary name no longer exists after the rename, so the cleanup is switched off.
  cleanup.name = nullptr;
  return true;
}

// Writes the shortest text that reads back as the same double, such as "0.1", independent of the
// locale. Unlike append_number, it writes large values in full: 5e120 becomes "5e+120". The
// longest result has 24 characters, so the buffer suffices.
void append_exact(std::string& out, double v) {
  if (v == 0.0) v = 0.0;  // no "-0"
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// Treats magnitudes from 1e100 up as infinite. parse_number turns "inf" back into 1e100, so 1e100
// survives a round trip, whereas 5e120 comes back as 1e100.
void append_number(std::string& out, double v) {
  if (v >= 1e100) {
    out += "inf";
    return;
  }
  if (v <= -1e100) {
    out += "-inf";
    return;
  }
  if (v == 0.0) v = 0.0;  // no "-0"
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

std::string number(double v) {
  std::string s;
  append_number(s, v);
  return s;
}

// Accepts the whole of `t` or nothing, and leaves `out` unchanged on false. The grammar is checked
// by hand because strtod alone would also take leading blanks, hexadecimal numbers and "nan". "5."
// and ".5" pass; "." and "1e" do not.
bool parse_number(std::string_view t, double& out) {
  if (t.empty() || t.size() > 400) return false;
  std::size_t i = 0;
  bool neg = false;
  if (t[0] == '+' || t[0] == '-') {
    neg = t[0] == '-';
    i = 1;
  }
  std::string_view body = t.substr(i);
  auto is_word = [&](std::string_view w) {
    if (body.size() != w.size()) return false;
    for (std::size_t k = 0; k < w.size(); ++k) {
      char c = body[k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != w[k]) return false;
    }
    return true;
  };
  if (is_word("inf") || is_word("infinity")) {
    out = neg ? -1e100 : 1e100;
    return true;
  }
  // Digits, optional fraction, optional exponent; nothing else.
  std::size_t k = 0, digits = 0;
  while (k < body.size() && body[k] >= '0' && body[k] <= '9') ++k, ++digits;
  if (k < body.size() && body[k] == '.') {
    ++k;
    while (k < body.size() && body[k] >= '0' && body[k] <= '9') ++k, ++digits;
  }
  if (digits == 0) return false;
  // Fortran writers mark the exponent with 'D' ("1.0D3").
  std::size_t exp_at = std::string_view::npos;
  if (k < body.size() && (body[k] == 'e' || body[k] == 'E' || body[k] == 'd' || body[k] == 'D')) {
    // `k` counts within `body`, which lacks the sign, so `i` is added to get a position in `t`.
    // For "-1.0D3", i = 1 and k = 3 give 4, where the 'D' becomes 'e' below, and the result is
    // -1000.
    exp_at = i + k;
    ++k;
    if (k < body.size() && (body[k] == '+' || body[k] == '-')) ++k;
    std::size_t exp_digits = 0;
    while (k < body.size() && body[k] >= '0' && body[k] <= '9') ++k, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  if (k != body.size()) return false;
  std::string text(t);
  if (exp_at != std::string_view::npos) text[exp_at] = 'e';
  double v = std::strtod(text.c_str(), nullptr);
  if (std::isnan(v)) return false;
  out = v;
  return true;
}

// Tells whether a name can stand bare: 1 to 255 characters from a fixed ASCII set, not starting
// like a number, and not a keyword in any case. "Bounds" is refused, "bounds1" is accepted.
bool safe_name(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  char first = name[0];
  if ((first >= '0' && first <= '9') || first == '.' || first == '+' || first == '-') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::strchr("_.#%&!?@~|", c) != nullptr;
    // strchr also finds the terminating NUL of its string, so a NUL byte in the name would count
    // as allowed without the second test.
    if (!ok || c == '\0') return false;
  }
  for (const char* k : kKeywords) {
    if (name.size() != std::strlen(k)) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == k[i];
    }
    if (same) return false;
  }
  return true;
}

// Wraps the text in quotes so that unquote restores it. Control characters become two hex digits,
// a tab being \x09, so the result stays on one line; bytes from 0x80 up pass unchanged.
std::string quote(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

// Reverses quote, and also accepts upper-case hex digits. An unescaped quote inside or an unknown
// escape is refused; `out` may then hold a partial result.
bool unquote(std::string_view t, std::string& out) {
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') return false;
  out.clear();
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 1; i + 1 < t.size(); ++i) {
    char c = t[i];
    if (c == '"') return false;
    if (c != '\\') {
      out += c;
      continue;
    }
    // The backslash is the last character before the closing quote, so it would escape that quote
    // and leave the text unterminated.
    if (i + 2 >= t.size()) return false;
    char e = t[++i];
    if (e == '\\' || e == '"') {
      out += e;
    } else if (e == 'x') {
      // Both digits and the closing quote must still follow the 'x'. In "\x41" with its quotes (6
      // characters) the 'x' is at 2, and 2 + 3 < 6 holds; the digits give 4 * 16 + 1 = 65, an 'A'.
      if (i + 3 >= t.size()) return false;
      int hi = hex(t[i + 1]), lo = hex(t[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// The tokens are views into `line`, which must outlive them. A token starting with a quote runs to
// its closing quote, blanks included, and keeps both quotes as unquote expects. A quote in the
// middle of a bare word has no special meaning.
bool split_tokens(std::string_view line, std::vector<std::string_view>& tokens) {
  tokens.clear();
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
      ++i;
      continue;
    }
    std::size_t start = i;
    if (c == '"') {
      ++i;
      while (i < n && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
      // The closing quote is missing. Skipping an escape advances by two and can step past `n`,
      // hence >= rather than ==.
      if (i >= n) return false;
      ++i;
    } else {
      while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n' &&
             line[i] != '\v' && line[i] != '\f') {
        ++i;
      }
    }
    tokens.push_back(line.substr(start, i - start));
  }
  return true;
}

// The 1-based number of the line holding the first NUL byte, or 0 when there is none. For "a",
// newline, "b", NUL, one newline precedes it and the answer is 2.
std::size_t nul_line(std::string_view text) {
  const std::size_t at = text.find('\0');
  if (at == std::string_view::npos) return 0;
  return static_cast<std::size_t>(
             std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')) +
         1;
}

// Length in bytes (1 to 4) of the UTF-8 character at `i`, or 0 if it is malformed or cut off; `i`
// must be below s.size(). The bytes E2 82 AC build up 0x2, 0x82 and 0x20AC, which is at least
// 0x800, so the answer is 3.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n;
  unsigned min;
  unsigned cp;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    min = 0x80;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    min = 0x800;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    min = 0x10000;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong forms (C0 AF decodes to 0x2F, below the two-byte minimum of 0x80), values
  // past the end of Unicode, and surrogates, which UTF-8 does not allow.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Uses the same opening words as read_raw's errors, so a fault in the content reads like a fault
// in reading the file.
std::string at_line(const std::string& path, std::size_t line, const std::string& text) {
  return "Unable to read file '" + path + "', line " + std::to_string(line) + ": " + text;
}

}  // namespace libzemlor::files
