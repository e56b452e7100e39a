// How libjpeg's faults come back to us: its error manager leaves the library by longjmp to the call
// that ran it, with the library's own message text. A function that calls into libjpeg sets the jump
// first and owns nothing that needs unwinding.
#pragma once

#include <csetjmp>
#include <cstdio>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace tovrel {

struct LibjpegErrors {
  jpeg_error_mgr manager;  // first, so libjpeg's pointer to it is a pointer to the whole
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

inline LibjpegErrors& libjpeg_errors_of(j_common_ptr cinfo) { return *reinterpret_cast<LibjpegErrors*>(cinfo->err); }

[[noreturn]] inline void libjpeg_jump_back(j_common_ptr cinfo) { std::longjmp(libjpeg_errors_of(cinfo).jump, 1); }

[[noreturn]] inline void libjpeg_error_exit(j_common_ptr cinfo) {
  (*cinfo->err->format_message)(cinfo, libjpeg_errors_of(cinfo).text);
  libjpeg_jump_back(cinfo);
}

// libjpeg's standard manager, with faults jumping back as above.
inline jpeg_error_mgr* install_libjpeg_errors(LibjpegErrors& errors) {
  jpeg_error_mgr* manager = jpeg_std_error(&errors.manager);
  manager->error_exit = libjpeg_error_exit;
  return manager;
}

}  // namespace tovrel
