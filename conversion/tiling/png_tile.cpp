/*
 * Turns raw RGBA pixels into a complete PNG in memory. tile_cover classifies the pixels first, and
 * encode relies on that answer: told Opaque, it drops the alpha bytes without checking them. The
 * encoder's work buffers are members reused from call to call, so two threads must not share one.
 */
#include "conversion/tiling/png_tile.h"

#include <libdeflate.h>

#include <cstring>
#include <new>

namespace morvelan {
namespace {

// PNG integers go most significant byte first: 256 is written 0, 0, 1, 0.
void put32(std::vector<uint8_t>& out, uint32_t value) {
    const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    out.insert(out.end(), bytes, bytes + 4);
}

// The length counts the data alone, while the checksum covers the type and the data, hence size +
// 4 from just after the length.
void put_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
    put32(out, static_cast<uint32_t>(size));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0)
        out.insert(out.end(), data, data + size);
    put32(out, libdeflate_crc32(0, out.data() + start, size + 4));
}

} // namespace

// A single alpha of 128 sets both flags and gives Partial; the scan stops at the end of that row.
// With no pixels the answer is Transparent.
TileCover tile_cover(const uint8_t* rgba, int width, int height, int stride) {
    bool any_clear = false, any_solid = false;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = rgba + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const uint8_t alpha = row[4 * x + 3];
            any_clear |= alpha != 255;
            any_solid |= alpha != 0;
        }
        if (any_clear && any_solid)
            return TileCover::Partial;
    }
    return any_solid ? TileCover::Opaque : TileCover::Transparent;
}

PngTileEncoder::PngTileEncoder()
    : compressor_(libdeflate_alloc_compressor(1)) {
    if (!compressor_)
        throw std::bad_alloc();
}

PngTileEncoder::~PngTileEncoder() { libdeflate_free_compressor(compressor_); }

bool PngTileEncoder::encode(const uint8_t* rgba, int width, int height, int stride, TileCover cover,
                            std::vector<uint8_t>& png) {
    const int channels = cover == TileCover::Opaque ? 3 : 4;
    const size_t row_bytes = static_cast<size_t>(width) * channels;
    // Each row: its filter byte ("up": 2), then each byte less the one above it.
    filtered_.resize((row_bytes + 1) * height);
    // The first row has none above it, so it is filtered against zeros; this also clears what the
    // last tile left.
    previous_.assign(row_bytes, 0);
    current_.resize(row_bytes);
    for (int y = 0; y < height; ++y) {
        const uint8_t* source = rgba + static_cast<size_t>(y) * stride;
        if (channels == 4) {
            std::memcpy(current_.data(), source, row_bytes);
        } else {
            for (int x = 0; x < width; ++x)
                std::memcpy(&current_[3 * x], source + 4 * x, 3);
        }
        uint8_t* out = &filtered_[y * (row_bytes + 1)];
        out[0] = 2;
        // Differences wrap modulo 256: 10 below 250 is stored as 16, and a decoder gets 250 + 16 =
        // 266, which is 10 again.
        for (size_t i = 0; i < row_bytes; ++i)
            out[i + 1] = static_cast<uint8_t>(current_[i] - previous_[i]);
        previous_.swap(current_);
    }
    compressed_.resize(libdeflate_zlib_compress_bound(compressor_, filtered_.size()));
    const size_t size = libdeflate_zlib_compress(compressor_, filtered_.data(), filtered_.size(), compressed_.data(),
                                                 compressed_.size());
    // Checked before png is touched, so a failure leaves it as it was.
    if (size == 0)
        return false;

    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png.insert(png.end(), signature, signature + 8);
    std::vector<uint8_t> header;
    put32(header, static_cast<uint32_t>(width));
    put32(header, static_cast<uint32_t>(height));
    // Eight bits per channel, then colour type 6 for RGBA or 2 for RGB, which must agree with the
    // channels filtered above.
    header.insert(header.end(), {8, uint8_t(channels == 4 ? 6 : 2), 0, 0, 0});
    put_chunk(png, "IHDR", header.data(), header.size());
    put_chunk(png, "IDAT", compressed_.data(), size);
    put_chunk(png, "IEND", nullptr, 0);
    return true;
}

} // namespace morvelan
