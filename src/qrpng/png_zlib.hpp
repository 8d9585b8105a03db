#pragma once

#include <qrcodegen/qrcodegen.hpp>
#include <string>

#include "sys/result.hpp"

namespace qrlabel::qrpng {

// The image that renderPng describes, its chunks (IHDR, PLTE, one IDAT, IEND) written here
// and the image data compressed by zlib with a compressor kept per thread and reset for each
// image. Precondition: 1 <= size <= kMaxImageSize. Fails only when zlib does (out of memory);
// the text names the failure.
sys::Result<std::string> writePngWithZlib(const qrcodegen::QrCode& qr, int size);

}  // namespace qrlabel::qrpng
