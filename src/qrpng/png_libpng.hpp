#pragma once

#include <qrcodegen/qrcodegen.hpp>
#include <string>

#include "sys/result.hpp"

namespace qrlabel::qrpng {

// The image that renderPng describes, written through libpng, which sets up its own
// compressor for every image. Precondition: 1 <= size <= kMaxImageSize. Fails only when
// libpng reports an error (out of memory); the text names the failure.
sys::Result<std::string> writePngWithLibpng(const qrcodegen::QrCode& qr, int size);

}  // namespace qrlabel::qrpng
