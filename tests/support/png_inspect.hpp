// Test-side readers for the PNG images we write.

#pragma once

// Chunks, inflated data, pixels, and a real QR decoder (zbarimg) run on the pixels. Written
// independently of the code under test.

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qrlabel::png::testing {

inline constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

struct Chunk {
    std::string type;
    std::string data;
    std::uint32_t storedCrc = 0;
    std::uint32_t computedCrc = 0;
};

inline std::uint32_t readUint32(const std::string& bytes, std::size_t at) {
    if (at + 4 > bytes.size()) {
        throw std::runtime_error("truncated PNG");
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// The chunks after the signature, in order. Throws on a truncated file.
inline std::vector<Chunk> readChunks(const std::string& png) {
    std::vector<Chunk> chunks;
    std::size_t at = 8;
    while (at < png.size()) {
        const std::uint32_t length = readUint32(png, at);
        if (at + 12 + length > png.size()) {
            throw std::runtime_error("truncated chunk");
        }
        Chunk chunk;
        chunk.type = png.substr(at + 4, 4);
        chunk.data = png.substr(at + 8, length);
        chunk.storedCrc = readUint32(png, at + 8 + length);
        chunk.computedCrc = static_cast<std::uint32_t>(
            crc32(0L, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4));
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    return chunks;
}

inline std::string joinIdat(const std::vector<Chunk>& chunks) {
    std::string data;
    for (const Chunk& chunk : chunks) {
        if (chunk.type == "IDAT") {
            data += chunk.data;
        }
    }
    return data;
}

// Inflates a whole zlib stream. Throws unless it ends exactly at the end of `compressed`.
inline std::string inflateAll(const std::string& compressed) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        throw std::runtime_error("inflateInit");
    }
    std::string out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    int status = Z_OK;
    char buffer[16384];
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!whole) {
        throw std::runtime_error("bad zlib stream");
    }
    return out;
}

// A square grid of pixels, true = dark.
struct Pixels {
    int size = 0;
    std::vector<bool> dark;
    bool at(int x, int y) const { return dark[static_cast<std::size_t>(y * size + x)]; }
};

// The pixels of one of our images: 1-bit indexed, filter None, palette {white, black}.
// Throws when the data does not have that form.
inline Pixels readPixels(const std::string& png) {
    const std::vector<Chunk> chunks = readChunks(png);
    if (chunks.empty() || chunks[0].type != "IHDR") {
        throw std::runtime_error("no IHDR");
    }
    const auto size = static_cast<int>(readUint32(chunks[0].data, 0));
    const std::string raw = inflateAll(joinIdat(chunks));
    const std::size_t stride = 1 + (static_cast<std::size_t>(size) + 7) / 8;
    if (raw.size() != stride * static_cast<std::size_t>(size)) {
        throw std::runtime_error("wrong image data size");
    }
    Pixels pixels{size, std::vector<bool>(static_cast<std::size_t>(size * size))};
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const auto byte = static_cast<unsigned char>(
                raw[static_cast<std::size_t>(y) * stride + 1 + static_cast<std::size_t>(x / 8)]);
            pixels.dark[static_cast<std::size_t>(y * size + x)] = (byte >> (7 - x % 8) & 1) != 0;
        }
    }
    return pixels;
}

// Decodes the QR code in `pixels` with zbarimg, after adding the white border the image leaves
// out (decoders need that quiet zone) and scaling each pixel up by `scale`. Returns the
// symbol's bytes exactly (binary mode, no character-set conversion), or nothing when zbarimg
// finds no symbol.
inline std::optional<std::string> decodeWithZbar(const Pixels& pixels, int border = 40,
                                                 int scale = 2) {
    char path[] = "/tmp/png_test_XXXXXX.pgm";
    const int fd = mkstemps(path, 4);
    if (fd < 0) {
        throw std::runtime_error("mkstemps");
    }
    const int side = (pixels.size + 2 * border) * scale;
    std::string pgm = "P5\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
    for (int sy = 0; sy < side; ++sy) {
        for (int sx = 0; sx < side; ++sx) {
            const int x = sx / scale - border;
            const int y = sy / scale - border;
            const bool inside = x >= 0 && y >= 0 && x < pixels.size && y < pixels.size;
            pgm += inside && pixels.at(x, y) ? '\0' : '\xff';
        }
    }
    const bool written = write(fd, pgm.data(), pgm.size()) == static_cast<ssize_t>(pgm.size());
    close(fd);
    if (!written) {
        unlink(path);
        throw std::runtime_error("write");
    }
    const std::string command =
        std::string("zbarimg --raw -q -Sbinary -Sdisable -Sqrcode.enable ") + path + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (pipe != nullptr) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, n);
        }
        pclose(pipe);
    }
    unlink(path);
    if (out.empty()) {
        return std::nullopt;
    }
    return out;
}

}  // namespace qrlabel::png::testing
