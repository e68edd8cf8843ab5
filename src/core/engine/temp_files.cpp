/*
 * Builds temporary file names that record their owner (a hash of the machine and pid namespace,
 * the process id, the process start time) and a sequence number, all in fixed-width lower-case
 * hex, and parses such names back. Whether an owner still runs is read from field 22 of
 * /proc/PID/stat. A matching pid with a different start time counts as gone, because the pid was
 * reused. The current process's owner is computed once and cached. remove_stale_temporaries uses
 * all of this to delete leftovers of dead processes on the same host.
 */
#include "core/engine/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

#include "core/file_read.h"

namespace kestrova {

namespace {

constexpr std::string_view kPrefix = ".kestrova-";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kHostDigits = 16;
constexpr std::size_t kPidDigits = 8;
constexpr std::size_t kStartDigits = 16;
constexpr std::size_t kSequenceDigits = 8;
// Because every name has this exact length, temp_file_owner can reject any other name before
// parsing it.
static_assert(kTempNameLength == kPrefix.size() + kHostDigits + 1 + kPidDigits + 1 + kStartDigits +
                                     1 + kSequenceDigits + kSuffix.size());

// Writes the most significant digit first and drops bits beyond `digits`; for example, 0x2a with 8
// digits gives "0000002a".
void append_hex(std::string& out, std::uint64_t value, std::size_t digits) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = digits; i-- > 0;) out += kDigits[(value >> (4 * i)) & 0xf];
}

// Exactly `digits` lower-case hex digits at `pos`, followed by `after` unless that is 0.
std::optional<std::uint64_t> read_hex(std::string_view text, std::size_t& pos, std::size_t digits,
                                      char after) {
  if (text.size() < pos + digits) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = text[pos + i];
    // Upper-case digits are refused, so only names in the form append_hex writes will parse.
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    // At most 16 digits are read, which fill the 64 bits exactly, so the shift loses nothing.
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  pos += digits;
  if (after != 0) {
    if (pos >= text.size() || text[pos] != after) return std::nullopt;
    ++pos;
  }
  return value;
}

// A small file of /proc or /etc as text, or the system's error.
Result<std::string, std::error_code> read_text(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return fail(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

enum class Liveness { Runs, Gone, Unknown };

// The start time of process `pid` (field 22 of /proc/PID/stat, after the command name in
// parentheses, which may itself hold blanks and parentheses).
Liveness process_start(std::uint32_t pid, std::uint64_t& start) {
  const auto text = read_text("/proc/" + std::to_string(pid) + "/stat");
  if (!text) {
    const std::error_code error = text.error();
    // Only a missing entry means the process is gone; other errors, such as a denied read, give
    // Unknown, so that process's files are kept.
    return error == std::errc::no_such_file_or_directory || error == std::errc::no_such_process
               ? Liveness::Gone
               : Liveness::Unknown;
  }
  // The last ')' is searched for, since the command name may itself hold ')'. Fields from 3 on
  // follow it, separated by blanks.
  const std::size_t close = text->rfind(')');
  if (close == std::string::npos) return Liveness::Unknown;
  std::size_t pos = close + 1;
  for (int field = 3; field <= 22; ++field) {
    while (pos < text->size() && (*text)[pos] == ' ') ++pos;
    const std::size_t end = text->find(' ', pos);
    if (field == 22) {
      // The last field may run to the end of the text, hence the npos case.
      const std::string digits = text->substr(pos, end == std::string::npos ? end : end - pos);
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        return Liveness::Unknown;
      }
      start = std::stoull(digits);
      return Liveness::Runs;
    }
    if (end == std::string::npos) return Liveness::Unknown;
    pos = end;
  }
  return Liveness::Unknown;
}

Liveness owner_liveness(const TempOwner& owner) {
  std::uint64_t start = 0;
  const Liveness state = process_start(owner.pid, start);
  if (state != Liveness::Runs) return state;
  // For example, if the name says pid 4242 started at 9000 and /proc shows pid 4242 started at
  // 9100, the owner counts as Gone.
  return start == owner.start ? Liveness::Runs : Liveness::Gone;  // the pid was reused
}

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The machine (its machine id, else its host name) and the process namespace of this process.
std::uint64_t current_host() {
  std::string identity;
  if (auto id = read_text("/etc/machine-id")) {
    identity = *id;
  } else if (auto dbus_id = read_text("/var/lib/dbus/machine-id")) {
    identity = *dbus_id;
  } else {
    char name[256] = {};
    // The buffer is zeroed and one byte is held back, so the name stays terminated even when it is
    // truncated.
    if (::gethostname(name, sizeof name - 1) == 0) identity = name;
  }
  while (!identity.empty() && (identity.back() == '\n' || identity.back() == ' ')) {
    identity.pop_back();
  }
  // The pid namespace's inode is mixed in, so processes in different pid namespaces get different
  // hosts and their pids are never compared with each other.
  struct stat ns;
  if (::stat("/proc/self/ns/pid", &ns) == 0) {
    identity += '\n';
    identity += std::to_string(ns.st_ino);
  }
  return fnv1a(identity);
}

TempOwner make_current_owner() {
  TempOwner owner;
  owner.host = current_host();
  owner.pid = static_cast<std::uint32_t>(::getpid());
  std::uint64_t start = 0;
  // start stays 0 without a readable /proc; remove_stale_temporaries then removes nothing.
  if (process_start(owner.pid, start) == Liveness::Runs) owner.start = start;
  return owner;
}

}  // namespace

const TempOwner& current_temp_owner() {
  static const TempOwner owner = make_current_owner();
  return owner;
}

std::optional<TempOwner> running_temp_owner(std::uint32_t pid) {
  std::uint64_t start = 0;
  if (process_start(pid, start) != Liveness::Runs) return std::nullopt;
  // Gives the current host, so it only describes a pid seen in this process's own namespace.
  return TempOwner{current_temp_owner().host, pid, start};
}

std::string temp_file_name(const TempOwner& owner, std::uint32_t sequence) {
  std::string name(kPrefix);
  name.reserve(kTempNameLength);
  append_hex(name, owner.host, kHostDigits);
  name += '-';
  append_hex(name, owner.pid, kPidDigits);
  name += '-';
  append_hex(name, owner.start, kStartDigits);
  name += '-';
  append_hex(name, sequence, kSequenceDigits);
  name += kSuffix;
  return name;
}

std::optional<TempOwner> temp_file_owner(std::string_view name) {
  if (name.size() != kTempNameLength || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  std::size_t pos = kPrefix.size();
  const auto host = read_hex(name, pos, kHostDigits, '-');
  const auto pid = host ? read_hex(name, pos, kPidDigits, '-') : std::nullopt;
  const auto start = pid ? read_hex(name, pos, kStartDigits, '-') : std::nullopt;
  const auto sequence = start ? read_hex(name, pos, kSequenceDigits, 0) : std::nullopt;
  // Checks that the sequence number ends exactly where the suffix begins.
  if (!sequence || pos != name.size() - kSuffix.size()) return std::nullopt;
  return TempOwner{*host, static_cast<std::uint32_t>(*pid), *start};
}

std::size_t remove_stale_temporaries(const std::filesystem::path& folder) {
  const TempOwner& self = current_temp_owner();
  // Without /proc no process can be told gone from running: remove nothing.
  if (self.start == 0) return 0;
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return 0;
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return 0;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const auto owner = temp_file_owner(entry->d_name);
    // Files of other hosts are skipped, since their pids mean nothing here. So are owners with no
    // start time, which cannot be checked against /proc, and this process's own files.
    if (!owner || owner->host != self.host || owner->start == 0 || *owner == self) continue;
    // Unknown liveness keeps the file; only a proven Gone marks it.
    if (owner_liveness(*owner) == Liveness::Gone) stale.emplace_back(entry->d_name);
  }
  std::size_t removed = 0;
  // Unlinking happens after the scan, not while readdir walks the directory.
  for (const std::string& name : stale) {
    struct stat st;
    // The entry itself is examined, not the target of a link. Only regular files owned by this
    // effective user are removed.
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace kestrova
