// One libjpeg-turbo decompression as both JPEG readers (the full one and the reduced one for
// previews) drive it: the error manager that turns the library's errors into a longjmp with the
// library's text, the guard against endless progressive scans, and the header read.
// libjpeg reports errors by longjmp, so the steps that call into it live in functions without C++
// objects that own memory.
#pragma once

#include <csetjmp>
#include <cstdio>

// jpeglib.h needs size_t and FILE before it.
#include <jpeglib.h>

namespace kestrova {

// A progressive file may hold any number of scans, and each one walks the whole picture again:
// a few kilobytes could keep a worker busy for minutes. Real encoders write at most a few dozen.
inline constexpr int kMaxJpegScans = 500;

struct JpegSession {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  bool created = false;
  bool hit_end_of_file = false;  // the stream ended before its end marker
  bool missed_data = false;      // the entropy decoder ran out of data and padded with zeros
  char error[JMSG_LENGTH_MAX] = {};
};

// Installs the error manager; call once before any step. The session must not move afterwards.
void init_jpeg_session(JpegSession& s);

// Destroys the decompression object, if one was created.
struct JpegSessionGuard {
  JpegSession& s;
  ~JpegSessionGuard() {
    if (s.created) jpeg_destroy_decompress(&s.cinfo);
  }
};

struct JpegHeaderPod {
  JDIMENSION width = 0;
  JDIMENSION height = 0;
  int components = 0;
  J_COLOR_SPACE color_space = JCS_UNKNOWN;
  bool adobe = false;
  int orientation = 0;  // from the EXIF block of the first APP1 "Exif" segment, 0 when none
  // The file is stored in several scans (progressive, or sequential with its components in scans
  // of their own): the library then holds the DCT coefficients of the whole picture until its
  // last scan, where a single-scan baseline file needs only a few rows.
  bool multi_scan = false;
};

// Creates the decompression object on `file` (memory limit as every decoder, scan guard on),
// reads the header and the EXIF orientation. False on failure, with the text in s->error.
bool jpeg_header_step(JpegSession* s, std::FILE* file, JpegHeaderPod* out);

// True when the stream was cut inside the picture data (as opposed to lacking only its end
// marker, which decodes whole and is accepted).
inline bool jpeg_data_cut_short(const JpegSession& s) {
  return s.hit_end_of_file && s.missed_data;
}

}  // namespace kestrova
