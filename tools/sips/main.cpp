// sips: the two services of the macOS image tool that Kestrova uses, built on libheif.
//
//   sips -s format png INPUT --out OUTPUT      converts INPUT to a PNG file
//   sips -g pixelWidth -g pixelHeight INPUT    prints INPUT's pixel size
//
// The output has the macOS tool's shape: a line with the file's path, then indented
// "property: value" lines. Errors go to standard error and end the program with status 1, or with
// status 3 when it ran out of memory (the caller then tells the user the picture is too large).
#include <libheif/heif.h>
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct ContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
  void operator()(heif_image* image) const { heif_image_release(image); }
};

struct Opened {
  std::unique_ptr<heif_context, ContextFree> context;
  std::unique_ptr<heif_image_handle, HandleRelease> handle;
};

constexpr int kFailed = 1;
constexpr int kOutOfMemory = 3;

// Why a step failed.
struct Failure {
  std::string message;
  bool out_of_memory = false;
};

Failure failure_of(const heif_error& error) {
  return {error.message, error.code == heif_error_Memory_allocation_error};
}

int fail(const Failure& failure) {
  std::fprintf(stderr, "Error: %s\n", failure.message.c_str());
  return failure.out_of_memory ? kOutOfMemory : kFailed;
}

std::string shown_path(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

bool open_primary(const std::string& path, Opened& opened, Failure& failure) {
  opened.context.reset(heif_context_alloc());
  if (!opened.context) {
    failure = {"out of memory", true};
    return false;
  }
  heif_error error = heif_context_read_from_file(opened.context.get(), path.c_str(), nullptr);
  if (error.code != heif_error_Ok) {
    failure = failure_of(error);
    return false;
  }
  heif_image_handle* handle = nullptr;
  error = heif_context_get_primary_image_handle(opened.context.get(), &handle);
  if (error.code != heif_error_Ok) {
    failure = failure_of(error);
    return false;
  }
  opened.handle.reset(handle);
  return true;
}

// Writes the PNG beside its final name and renames it into place, so that the final name never
// holds half a file and a link planted there is replaced, not followed.
bool write_png(const std::string& out, const std::uint8_t* pixels, int stride, int width,
               int height, bool alpha, Failure& failure) {
  std::string temp = out + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    failure = {"cannot create " + out};
    return false;
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    ::close(fd);
    ::unlink(temp.c_str());
    failure = {"cannot create " + out};
    return false;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  const bool written = png_image_write_to_stdio(&image, file, 0, pixels, stride, nullptr) != 0;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    // libpng's simplified writer names a failed allocation "...: out of memory".
    const std::string text = image.message;
    failure = written ? Failure{"cannot write " + out}
                      : Failure{text, text.find("out of memory") != std::string::npos};
    png_image_free(&image);
    ::unlink(temp.c_str());
    return false;
  }
  if (std::rename(temp.c_str(), out.c_str()) != 0) {
    ::unlink(temp.c_str());
    failure = {"cannot write " + out};
    return false;
  }
  return true;
}

// Address space that decoding a picture of this size takes at its peak, measured on photos of 1.5,
// 6 and 24 megapixels: 13 to 16 bytes a pixel (the decoder's reference pictures, the decoded
// planes, the RGB picture) over what the tool maps when it starts.
constexpr std::uint64_t kDecodeBytesPerPixel = 16;

// Whether the address space for decoding the picture is there. libheif and its decoders do not
// always say that memory ran out (a shortage may read "Unsupported color conversion" or a
// decoder's unspecified error), so the room is asked for first: a reservation of that much, at
// once given back. Only a limit on the address space (ulimit -v) refuses it.
bool room_to_decode(int width, int height) {
  const std::uint64_t bytes =
      kDecodeBytesPerPixel * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  void* room =
      ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return false;
  ::munmap(room, bytes);
  return true;
}

int convert_to_png(const std::string& in, const std::string& out) {
  Opened opened;
  Failure failure;
  if (!open_primary(in, opened, failure)) return fail(failure);
  if (!room_to_decode(heif_image_handle_get_width(opened.handle.get()),
                      heif_image_handle_get_height(opened.handle.get()))) {
    return fail({"out of memory", true});
  }
  const bool alpha = heif_image_handle_has_alpha_channel(opened.handle.get()) != 0;
  heif_image* raw = nullptr;
  const heif_error error = heif_decode_image(
      opened.handle.get(), &raw, heif_colorspace_RGB,
      alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
  if (error.code != heif_error_Ok) return fail(failure_of(error));
  std::unique_ptr<heif_image, ImageRelease> image(raw);
  int stride = 0;
  const std::uint8_t* pixels =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (pixels == nullptr || width <= 0 || height <= 0) return fail({"no picture in " + in});
  if (!write_png(out, pixels, stride, width, height, alpha, failure)) return fail(failure);
  std::printf("%s\n  %s\n", shown_path(in).c_str(), shown_path(out).c_str());
  return 0;
}

int report(const std::vector<std::string>& properties, const std::string& in) {
  Opened opened;
  Failure failure;
  if (!open_primary(in, opened, failure)) return fail(failure);
  std::string text = shown_path(in) + "\n";
  for (const auto& property : properties) {
    if (property == "pixelWidth") {
      text += "  pixelWidth: " + std::to_string(heif_image_handle_get_width(opened.handle.get()));
    } else if (property == "pixelHeight") {
      text += "  pixelHeight: " + std::to_string(heif_image_handle_get_height(opened.handle.get()));
    } else {
      text += "  " + property + ": <nil>";
    }
    text += "\n";
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}

int usage() {
  std::fputs(
      "usage: sips -s format png INPUT --out OUTPUT\n"
      "       sips -g PROPERTY [-g PROPERTY ...] INPUT\n",
      stderr);
  return 1;
}

int run(const std::vector<std::string>& args) {
  // The arguments are read by position, so a file name is never taken for an option.
  if (args.size() == 6 && args[0] == "-s" && args[1] == "format" && args[2] == "png" &&
      args[4] == "--out") {
    return convert_to_png(args[3], args[5]);
  }
  if (args.size() >= 3 && args.size() % 2 == 1) {
    std::vector<std::string> properties;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
      if (args[i] != "-g") return usage();
      properties.push_back(args[i + 1]);
    }
    return report(properties, args.back());
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  // libheif and its decoders are C++: an allocation they cannot make may reach here as an
  // exception instead of an error code.
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    return fail({"out of memory", true});
  }
}
