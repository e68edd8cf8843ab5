#include "core/engine/atomic_write.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include "core/engine/temp_files.h"

namespace kestrova {

namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::generic_category()}; }

AtomicWriteHooks& hooks() {
  static AtomicWriteHooks installed;
  return installed;
}

// The failure a test asked for at `step`, if any.
std::error_code injected(WriteStep step) {
  return hooks().fail ? hooks().fail(step) : std::error_code{};
}

// A system call of `step` that answers 0 when it succeeds and sets errno when it fails.
template <class Call>
std::error_code system_step(WriteStep step, Call&& call) {
  if (auto ec = injected(step)) return ec;
  return call() == 0 ? std::error_code{} : last_error();
}

// Creates a new temporary file in `folder`, named after this process, never one that exists.
std::error_code create_temporary(const fs::path& folder, fs::path& temp, int& fd) {
  if (auto ec = injected(WriteStep::Open)) return ec;
  static std::atomic<std::uint32_t> sequence{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = folder / temp_file_name(current_temp_owner(), sequence.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return {};
    if (errno != EEXIST) return last_error();
  }
  // file_exists is kept for a taken output name.
  return std::make_error_code(std::errc::resource_unavailable_try_again);
}

// A network file system or a quota may report a failed write only here: the bytes are not there.
std::error_code close_temporary(int fd) {
  const std::error_code failure = injected(WriteStep::Close);
  if (::close(fd) != 0) return last_error();
  return failure;
}

std::error_code remove_temporary(const fs::path& temp) {
  return system_step(WriteStep::Unlink, [&] { return ::unlink(temp.c_str()); });
}

std::error_code create_parents(const fs::path& target) {
  const fs::path parent = target.parent_path();
  std::error_code ec;
  if (!parent.empty()) fs::create_directories(parent, ec);
  // A file where a folder must go: file_exists is kept for a taken output name.
  if (ec == std::errc::file_exists) ec = std::make_error_code(std::errc::not_a_directory);
  return ec;
}

std::error_code write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code write_chunk(int fd, std::span<const std::uint8_t> bytes) {
  return hooks().write ? hooks().write(fd, bytes) : write_all(fd, bytes);
}

std::error_code move_into_place(const fs::path& temp, const fs::path& target, ReplaceMode mode) {
  if (hooks().before_move) hooks().before_move(target);
  if (mode == ReplaceMode::Replace) {
    return system_step(WriteStep::Move, [&] { return ::rename(temp.c_str(), target.c_str()); });
  }
  const std::error_code moved = system_step(WriteStep::Move, [&] {
    return ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  });
  // Some file systems cannot refuse to replace; a hard link refuses just the same.
  if (moved != std::errc::invalid_argument && moved != std::errc::function_not_supported) {
    return moved;
  }
  if (auto ec =
          system_step(WriteStep::Link, [&] { return ::link(temp.c_str(), target.c_str()); })) {
    return ec;
  }
  // The output is complete under its name. A temporary that cannot be removed is a second name of
  // it, which the next job that writes into this folder clears once this process has ended.
  (void)remove_temporary(temp);
  return {};
}

template <class Fill>
std::error_code write_via_temporary(const fs::path& target, ReplaceMode mode, Fill&& fill) {
  if (auto ec = create_parents(target)) return ec;
  fs::path temp;
  int fd = -1;
  if (auto ec = create_temporary(target.parent_path(), temp, fd)) return ec;
  std::error_code ec = fill(fd);
  const std::error_code closed = close_temporary(fd);
  if (!ec) ec = closed;
  if (!ec) ec = move_into_place(temp, target, mode);
  if (ec) (void)remove_temporary(temp);
  return ec;
}

}  // namespace

std::error_code write_file_atomically(const fs::path& target, std::span<const std::uint8_t> bytes,
                                      ReplaceMode mode) {
  return write_via_temporary(target, mode, [&](int fd) { return write_chunk(fd, bytes); });
}

std::error_code copy_file_atomically(const fs::path& source, const fs::path& target,
                                     ReplaceMode mode) {
  return write_via_temporary(target, mode, [&](int out) -> std::error_code {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return last_error();
    std::uint8_t buffer[1 << 16];
    std::error_code ec;
    for (;;) {
      const ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        ec = last_error();
        break;
      }
      if (n == 0) break;
      if ((ec = write_chunk(out, {buffer, static_cast<std::size_t>(n)}))) break;
    }
    ::close(in);
    return ec;
  });
}

void set_atomic_write_hooks(AtomicWriteHooks installed) {
  hooks() = std::move(installed);
}

}  // namespace kestrova
