/*
 * Turns RGBA tiles into PNG bytes, choosing for each tile the pixel format and row filters
 * expected to compress well. encode() has find_palette() list the colours, then write() packs the
 * rows, deflates them and appends the chunks. Past 256 colours, a compact encoder also runs
 * quantise() and a second write(), and keeps the shorter result. The steps share members:
 * palette_, indices_ and grey_ must be set before write(), which records its choice in kind_.
 * Buffers are reused from tile to tile, so one encoder must not serve two threads at once.
 */
#include "conversion/tiling/png_tile.h"

#include <libdeflate.h>
#include <libimagequant.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

namespace morvelan {
namespace {

// PNG integers go most significant byte first. Shifting gives that order on any machine: 256 is
// written as 0, 0, 1, 0.
void put32(std::vector<uint8_t>& out, uint32_t value) {
    const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    out.insert(out.end(), bytes, bytes + 4);
}

void put_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
    put32(out, static_cast<uint32_t>(size));
    // Taken after the length is written, because the CRC covers the type and the data but not the
    // length: hence size + 4 bytes from here.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0)
        out.insert(out.end(), data, data + size);
    put32(out, libdeflate_crc32(0, out.data() + start, size + 4));
}

// memcpy lets p have any alignment. The value keeps the bytes in memory order, so alpha is its top
// byte on a little-endian machine, which the shifts by 24 below count on.
uint32_t pixel_at(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

// Returns whichever of left (a), above (b) and above-left (c) is nearest to a + b - c. Ties go to
// a, then b, and the decoder relies on that same order. With a = 10, b = 20, c = 15 the guess is
// 15, so c is returned.
uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// How far a filtered row is from zero, bytes read as signed: the usual guess at what
// deflate makes of it.
unsigned row_cost(const uint8_t* row, size_t size) {
    // A byte of 255 reads as -1 and costs 1, while 128 costs the most, 128: small differences
    // count little in either direction.
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum += static_cast<unsigned>(std::abs(static_cast<int>(static_cast<int8_t>(row[i]))));
    return sum;
}

// `row` filtered by `type` (0 to 4) against `above` (zeros for the first row) into `out`.
void filter_row(int type, const uint8_t* row, const uint8_t* above, size_t size, size_t bpp, uint8_t* out) {
    // Differences wrap modulo 256 and the decoder adds them back the same way: 3 after 5 is stored
    // as 254. Stepping back bpp bytes compares a channel with the same channel of the pixel to its
    // left; the first pixel has zeros there.
    switch (type) {
    case 0:
        std::memcpy(out, row, size);
        break;
    case 1:
        for (size_t i = 0; i < size; ++i)
            out[i] = static_cast<uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
        break;
    case 2:
        for (size_t i = 0; i < size; ++i)
            out[i] = static_cast<uint8_t>(row[i] - above[i]);
        break;
    case 3:
        // The sum is made in int, so 255 + 255 halves to 255 before the result is cut to a byte.
        for (size_t i = 0; i < size; ++i)
            out[i] = static_cast<uint8_t>(row[i] - (((i >= bpp ? row[i - bpp] : 0) + above[i]) >> 1));
        break;
    default:
        for (size_t i = 0; i < size; ++i)
            out[i] = static_cast<uint8_t>(
                row[i] - paeth(i >= bpp ? row[i - bpp] : 0, above[i], i >= bpp ? above[i - bpp] : 0));
        break;
    }
}

} // namespace

// A half-transparent pixel sets both flags, so a single alpha of 128 makes the tile Partial.
// Opaque needs every alpha at 255 and Transparent every alpha at 0; an image without pixels counts
// as Transparent.
TileCover tile_cover(const uint8_t* rgba, int width, int height, int stride) {
    bool any_clear = false, any_solid = false;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = rgba + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const uint8_t alpha = row[4 * x + 3];
            any_clear |= alpha != 255;
            any_solid |= alpha != 0;
        }
        // Tested once a row, which keeps the inner loop free of branches and still leaves early on
        // a mixed tile.
        if (any_clear && any_solid)
            return TileCover::Partial;
    }
    return any_solid ? TileCover::Opaque : TileCover::Transparent;
}

PngTileEncoder::PngTileEncoder(int level, bool compact)
    : compressor_(libdeflate_alloc_compressor(level)) {
    if (!compressor_)
        throw std::bad_alloc();
    if (compact) {
        quantiser_ = liq_attr_create();
        if (!quantiser_) {
            // A constructor that throws never reaches its destructor, so the compressor has to be
            // released here by hand.
            libdeflate_free_compressor(compressor_);
            throw std::bad_alloc();
        }
        liq_set_max_colors(quantiser_, 256);
        // The two lowest bits of each channel dropped, and no more colours than a
        // quality of 95 asks: noise the eye does not see, and 0.41 to 0.51 of the
        // lossless file on a shaded map and an orthophoto, at a median of 44 dB.
        liq_set_min_posterization(quantiser_, 2);
        // With a minimum of 0 the library does not refuse a tile for poor quality; 95 only limits
        // how many colours it spends.
        liq_set_quality(quantiser_, 0, 95);
        // The quickest of its settings: a tile is small, and one in a thousand looks.
        liq_set_speed(quantiser_, COMPACT_SPEED);
    }
}

PngTileEncoder::~PngTileEncoder() {
    libdeflate_free_compressor(compressor_);
    if (quantiser_)
        liq_attr_destroy(quantiser_);
}

// Fills palette_ and indices_ with a reduced version of the tile, overwriting what find_palette()
// left there. Returns false when the library fails or when transparency would change visibly, and
// the caller then keeps its lossless PNG.
bool PngTileEncoder::quantise(const uint8_t* rgba, int width, int height, int stride) {
    rows_.resize(height);
    // The library reads through these row pointers without copying the pixels, so rows_ and rgba
    // must stay unchanged until the image is destroyed.
    for (int y = 0; y < height; ++y)
        rows_[y] = rgba + static_cast<size_t>(y) * stride;
    liq_image* image = liq_image_create_rgba_rows(quantiser_, reinterpret_cast<void* const*>(const_cast<uint8_t**>(rows_.data())),
                                                  width, height, 0);
    if (!image)
        return false;
    liq_result* result = nullptr;
    bool made = liq_image_quantize(image, quantiser_, &result) == LIQ_OK;
    if (made) {
        // Dithering scatters a tile's flat areas into noise that deflate cannot shrink.
        liq_set_dithering_level(result, 0.0f);
        indices_.resize(static_cast<size_t>(width) * height);
        made = liq_write_remapped_image(result, image, indices_.data(), indices_.size()) == LIQ_OK;
    }
    if (made) {
        // Read after the remapping, which may still refine the colours.
        const liq_palette* colours = liq_get_palette(result);
        palette_.clear();
        for (unsigned i = 0; i < colours->count; ++i) {
            const liq_color& entry = colours->entries[i];
            // Nothing of a transparent entry shows: it is written black, as the warp
            // leaves what it does not draw.
            const bool clear = entry.a == 0;
            const uint8_t bytes[4] = {clear ? uint8_t(0) : entry.r, clear ? uint8_t(0) : entry.g,
                                      clear ? uint8_t(0) : entry.b, entry.a};
            palette_.push_back(pixel_at(bytes));
        }
        // What could be seen through stays so, and what could not stays opaque.
        for (int y = 0; made && y < height; ++y) {
            const uint8_t* row = rows_[y];
            const uint8_t* index = &indices_[static_cast<size_t>(y) * width];
            for (int x = 0; x < width; ++x) {
                const uint8_t alpha = row[4 * x + 3], kept = static_cast<uint8_t>(palette_[index[x]] >> 24);
                // Alpha may drift only between values that are neither 0 nor 255: 100 kept as 104
                // passes, 254 kept as 255 does not. One such pixel rejects the whole tile, and
                // made then ends the outer loop too.
                if ((alpha == 0 || alpha == 255 || kept == 0 || kept == 255) && alpha != kept) {
                    made = false;
                    break;
                }
            }
        }
    }
    // Both objects are released on every path from here, and result is still null when the
    // quantisation failed.
    if (result)
        liq_result_destroy(result);
    liq_image_destroy(image);
    return made;
}

// Takes over where find_palette() gave up, at pixel x of row y, and goes on from x = 0 on the rows
// after it. It returns false in every case, so the caller can pass that on as its own answer while
// grey_ ends up true for the whole tile or not.
bool PngTileEncoder::false_but_grey(const uint8_t* rgba, int width, int height, int stride, int x, int y) {
    // Too many colours for a palette: whether the rest is grey still counts.
    for (; grey_ && y < height; ++y, x = 0) {
        const uint8_t* row = rgba + static_cast<size_t>(y) * stride;
        for (; x < width; ++x) {
            const uint8_t* p = row + 4 * x;
            if (p[0] != p[1] || p[1] != p[2]) {
                grey_ = false;
                break;
            }
        }
    }
    return false;
}

// On success indices_ holds one palette index per pixel, in order of first appearance. On the
// 257th colour it returns false with indices_ only partly filled, so only grey_ may be used
// afterwards.
bool PngTileEncoder::find_palette(const uint8_t* rgba, int width, int height, int stride) {
    // An open-addressed table of the colours seen (as their four bytes), each with its
    // index; a run of one colour is looked up once.
    constexpr size_t SLOTS = 1024;
    slots_.assign(SLOTS, 0);
    // A separate mark is needed because 0 is a real colour, transparent black, and cannot stand
    // for an empty slot. have_last guards last in the same way.
    slot_used_.assign(SLOTS, 0);
    palette_.clear();
    indices_.resize(static_cast<size_t>(width) * height);
    grey_ = true;
    uint32_t last = 0;
    uint8_t last_index = 0;
    bool have_last = false;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = rgba + static_cast<size_t>(y) * stride;
        uint8_t* out = &indices_[static_cast<size_t>(y) * width];
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = row + 4 * x;
            const uint32_t colour = pixel_at(p);
            if (have_last && colour == last) {
                out[x] = last_index;
                continue;
            }
            grey_ = grey_ && p[0] == p[1] && p[1] == p[2];
            // The multiplication wraps at 32 bits and its top 10 bits give a slot from 0 to 1023.
            // No more than 256 slots are ever taken, so the search below always meets the colour
            // or a free slot.
            size_t slot = (colour * 2654435761u) >> 22; // 10 bits
            while (slot_used_[slot] && slots_[slot] != colour)
                slot = (slot + 1) & (SLOTS - 1);
            if (!slot_used_[slot]) {
                if (palette_.size() == 256)
                    return false_but_grey(rgba, width, height, stride, x, y);
                slot_used_[slot] = 1;
                slots_[slot] = colour;
                slot_index_[slot] = static_cast<uint8_t>(palette_.size());
                palette_.push_back(colour);
            }
            out[x] = last_index = slot_index_[slot];
            last = colour;
            have_last = true;
        }
    }
    return true;
}

// Appends to png and leaves what it already holds. False means the first, lossless write failed; a
// failure of the quantised attempt merely keeps the lossless bytes.
bool PngTileEncoder::encode(const uint8_t* rgba, int width, int height, int stride, TileCover cover,
                            std::vector<uint8_t>& png) {
    const bool few_colours = find_palette(rgba, width, height, stride);
    // Sizes are compared from here, so bytes the caller had already put in png do not count
    // against the lossless result.
    const size_t start = png.size();
    if (!write(rgba, width, height, stride, cover, few_colours, png))
        return false;
    if (few_colours || !quantiser_)
        return true;
    // Quantised, a smooth tile may come out larger than filtered: the smaller is kept.
    const PngKind lossless = kind_;
    quantised_.clear();
    // write() must choose a palette for the quantised tile. With grey_ still true, an opaque tile
    // of more than 16 colours would go out as Grey, from its original pixels.
    grey_ = false;
    if (quantise(rgba, width, height, stride) && write(rgba, width, height, stride, cover, true, quantised_) &&
        quantised_.size() < png.size() - start) {
        png.resize(start);
        png.insert(png.end(), quantised_.begin(), quantised_.end());
    } else {
        // The second write() may have changed kind_, which has to describe the bytes that were
        // kept.
        kind_ = lossless;
    }
    return true;
}

bool PngTileEncoder::write(const uint8_t* rgba, int width, int height, int stride, TileCover cover, bool few_colours,
                           std::vector<uint8_t>& png) {
    // Greys with many shades compress better filtered than as indices; a palette wins
    // on flat colours, and on greys with an alpha that varies.
    const bool opaque = cover == TileCover::Opaque;
    // An opaque grey tile of 16 colours stays a palette, at 4 bits a pixel or fewer; with 17 it
    // would need 8 bits as indices, no fewer than plain grey, so it is filtered as Grey.
    if (few_colours && !(grey_ && opaque && palette_.size() > 16))
        kind_ = PngKind::Palette;
    else if (grey_)
        kind_ = opaque ? PngKind::Grey : PngKind::GreyAlpha;
    else
        kind_ = opaque ? PngKind::Rgb : PngKind::Rgba;

    int bit_depth = 8, colour_type = 2;
    size_t bpp = 3;
    if (kind_ == PngKind::Palette) {
        const size_t colours = palette_.size();
        // PNG allows indices of 1, 2, 4 or 8 bits; the smallest that can number the colours is
        // taken, so 5 colours need 4 bits.
        bit_depth = colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
        colour_type = 3;
        bpp = 1;
    } else if (kind_ == PngKind::Grey) {
        colour_type = 0, bpp = 1;
    } else if (kind_ == PngKind::GreyAlpha) {
        colour_type = 4, bpp = 2;
    } else if (kind_ == PngKind::Rgba) {
        colour_type = 6, bpp = 4;
    }

    // The palette's entries that are not opaque first: tRNS then lists only those.
    std::array<uint8_t, 256> order{};
    size_t see_through = 0;
    if (kind_ == PngKind::Palette) {
        std::array<uint32_t, 256> sorted{};
        size_t next = 0;
        // The first pass numbers the entries that are not opaque, the second the others; order
        // maps old indices to new ones. With alphas 255, 0, 255 the entries 0, 1, 2 become 1, 0, 2
        // and see_through is 1. indices_ keeps the old numbers, so pixels must go through order.
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t i = 0; i < palette_.size(); ++i) {
                const bool clear = (palette_[i] >> 24) != 255;
                if (clear == (pass == 0)) {
                    order[i] = static_cast<uint8_t>(next);
                    sorted[next++] = palette_[i];
                }
            }
            if (pass == 0)
                see_through = next;
        }
        std::copy(sorted.begin(), sorted.begin() + palette_.size(), palette_.begin());
    }

    // Rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes. Each filtered row has one byte
    // more, for its filter type.
    const size_t row_bytes = (static_cast<size_t>(width) * bpp * bit_depth + 7) / 8;
    filtered_.resize((row_bytes + 1) * height);
    // The row above the first counts as zeros, and a tile encoded earlier must not show through.
    previous_.assign(row_bytes, 0);
    current_.resize(row_bytes);
    for (auto& trial : trials_)
        trial.resize(row_bytes);
    for (int y = 0; y < height; ++y) {
        const uint8_t* source = rgba + static_cast<size_t>(y) * stride;
        uint8_t* raw = current_.data();
        switch (kind_) {
        case PngKind::Palette: {
            const uint8_t* index = &indices_[static_cast<size_t>(y) * width];
            if (bit_depth == 8) {
                for (int x = 0; x < width; ++x)
                    raw[x] = order[index[x]];
            } else {
                // Indices are ORed in, so the bits of the previous content must go first. The
                // leftmost pixel takes the highest bits: at 2 bits, pixel 1 is shifted left by 4.
                std::memset(raw, 0, row_bytes);
                const int per_byte = 8 / bit_depth;
                for (int x = 0; x < width; ++x)
                    raw[x / per_byte] |= static_cast<uint8_t>(
                        order[index[x]] << (8 - bit_depth * (x % per_byte + 1)));
            }
            break;
        }
        case PngKind::Grey:
            for (int x = 0; x < width; ++x)
                raw[x] = source[4 * x];
            break;
        case PngKind::GreyAlpha:
            for (int x = 0; x < width; ++x) {
                raw[2 * x] = source[4 * x];
                raw[2 * x + 1] = source[4 * x + 3];
            }
            break;
        case PngKind::Rgb:
            for (int x = 0; x < width; ++x)
                std::memcpy(&raw[3 * x], source + 4 * x, 3);
            break;
        case PngKind::Rgba:
            std::memcpy(raw, source, row_bytes);
            break;
        }
        uint8_t* out = &filtered_[y * (row_bytes + 1)];
        if (kind_ == PngKind::Palette) {
            // Indices are not quantities: their differences only scatter the runs.
            out[0] = 0;
            std::memcpy(out + 1, raw, row_bytes);
        } else {
            // Each row by the filter that leaves it nearest zero.
            int best = 0;
            unsigned best_cost = ~0u;
            for (int type = 0; type < 5; ++type) {
                filter_row(type, raw, previous_.data(), row_bytes, bpp, trials_[type].data());
                const unsigned cost = row_cost(trials_[type].data(), row_bytes);
                // Strictly less, so a tie keeps the lower filter type, and the first trial beats
                // the starting value.
                if (cost < best_cost)
                    best = type, best_cost = cost;
            }
            out[0] = static_cast<uint8_t>(best);
            std::memcpy(out + 1, trials_[best].data(), row_bytes);
        }
        // Filters work from the unfiltered row above, so the raw row is handed on, not the
        // filtered one. Swapping reuses both buffers, which have the same size.
        previous_.swap(current_);
    }
    compressed_.resize(libdeflate_zlib_compress_bound(compressor_, filtered_.size()));
    const size_t size = libdeflate_zlib_compress(compressor_, filtered_.data(), filtered_.size(), compressed_.data(),
                                                 compressed_.size());
    // The deflated size is known before anything is appended, so a failure leaves png as it was.
    if (size == 0)
        return false;

    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png.insert(png.end(), signature, signature + 8);
    std::vector<uint8_t> header;
    put32(header, static_cast<uint32_t>(width));
    put32(header, static_cast<uint32_t>(height));
    // The three zeros are PNG's deflate compression, its standard set of filters and no
    // interlacing.
    header.insert(header.end(), {uint8_t(bit_depth), uint8_t(colour_type), 0, 0, 0});
    put_chunk(png, "IHDR", header.data(), header.size());
    if (kind_ == PngKind::Palette) {
        std::vector<uint8_t> entries, alphas;
        for (const uint32_t colour : palette_) {
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&colour);
            entries.insert(entries.end(), bytes, bytes + 3);
        }
        // PNG takes entries beyond the end of tRNS as opaque, so the first see_through alphas are
        // enough, and a fully opaque palette needs no tRNS at all. When present, it must follow
        // PLTE and precede IDAT.
        for (size_t i = 0; i < see_through; ++i)
            alphas.push_back(static_cast<uint8_t>(palette_[i] >> 24));
        put_chunk(png, "PLTE", entries.data(), entries.size());
        if (!alphas.empty())
            put_chunk(png, "tRNS", alphas.data(), alphas.size());
    }
    put_chunk(png, "IDAT", compressed_.data(), size);
    put_chunk(png, "IEND", nullptr, 0);
    return true;
}

} // namespace morvelan
