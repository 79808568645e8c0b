// The PNG encoders on the same tiles: ours at several deflate levels and compact, libpng
// and libspng at their defaults. Reads the tiles of an MBTiles (any encoder's), decodes
// them, encodes each again with each encoder and prints the total size, the time and,
// for ours, whether every tile decodes to the same pixels.
//
//   png_bench FILE.mbtiles [--compact]    (--compact: the compact encoder alone)
//   PNG_BENCH_SLOW=1: levels 9, 10 and 12 too; PNG_BENCH_ZLIB=1: zlib's strategies on our rows
#include "conversion/tiling/png_tile.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <functional>
#include <libdeflate.h>
#include <sqlite3.h>
#include <zlib.h>
#include <string>
#include <vector>

#ifdef MORVELAN_BENCH_LIBPNG
#include <png.h>
#endif
#ifdef MORVELAN_BENCH_LIBSPNG
#include <spng.h>
#endif

namespace {

// One decoded source tile, kept in memory so that each encoder gets the same pixels. The cover is
// worked out once while reading, so finding it is not part of the encoding times.
struct Tile {
    QImage image; // RGBA8888
    morvelan::TileCover cover;
};

// Loads the whole tiles table at once. A file that can't be opened or has no such table gives an
// empty vector, and the callers then report zero totals.
std::vector<Tile> read_tiles(const char* path) {
    std::vector<Tile> tiles;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return tiles;
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, "SELECT tile_data FROM tiles", -1, &query, nullptr);
    // A failed prepare leaves query null, so the loop is skipped, and finalizing a null statement
    // below does nothing.
    while (query && sqlite3_step(query) == SQLITE_ROW) {
        // SQLite's blob pointer is valid only until the next step, so the bytes are copied into
        // the QByteArray.
        const QByteArray data(static_cast<const char*>(sqlite3_column_blob(query, 0)), sqlite3_column_bytes(query, 0));
        QImage image = QImage::fromData(data).convertToFormat(QImage::Format_RGBA8888);
        // Data that Qt can't decode stays a null image through the conversion and is left out, so
        // the totals cover decodable tiles only.
        if (image.isNull())
            continue;
        // Must run before the image is moved into the vector below, as it reads its pixels.
        const auto cover = morvelan::tile_cover(image.constBits(), image.width(), image.height(),
                                                static_cast<int>(image.bytesPerLine()));
        tiles.push_back({std::move(image), cover});
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    return tiles;
}

#ifdef MORVELAN_BENCH_LIBPNG
// libpng calls this many times for one image, with pieces of any size, so it appends to the vector
// that libpng_encode registered as the io pointer.
void libpng_write(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}
// Empty because the output is already in memory. It is passed all the same, since with a null
// flush function libpng would fall back on its own, which treats the io pointer as a FILE.
void libpng_flush(png_structp) {}

bool libpng_encode(const Tile& tile, std::vector<uint8_t>& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so a failure in any later call frees both
    // structs and returns false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, libpng_write, libpng_flush);
    const bool opaque = tile.cover == morvelan::TileCover::Opaque;
    png_set_IHDR(png, info, tile.image.width(), tile.image.height(), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The filler has to be set after this call: writing the header resets the count of channels
    // libpng expects per input pixel to 3 for RGB, and png_set_filler then raises it to 4.
    png_write_info(png, info);
    if (opaque)
        png_set_filler(png, 0, PNG_FILLER_AFTER); // rows stay RGBA; the filler is dropped
    for (int y = 0; y < tile.image.height(); ++y)
        png_write_row(png, const_cast<png_bytep>(tile.image.constScanLine(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}
#endif

#ifdef MORVELAN_BENCH_LIBSPNG
// Unlike libpng, which drops the filler byte itself, this packs opaque tiles to three bytes a
// pixel first, and that packing counts in the measured time. The caller owns rgb as scratch space,
// so its capacity carries over from tile to tile.
bool libspng_encode(const Tile& tile, std::vector<uint8_t>& out, std::vector<uint8_t>& rgb) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    const bool opaque = tile.cover == morvelan::TileCover::Opaque;
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(tile.image.width());
    ihdr.height = static_cast<uint32_t>(tile.image.height());
    ihdr.bit_depth = 8;
    ihdr.color_type = opaque ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    const uint8_t* pixels = tile.image.constBits();
    size_t size = static_cast<size_t>(tile.image.sizeInBytes());
    if (opaque) {
        // RGBA rows need no padding, so the image is one run of 4-byte pixels: 256 x 256 is 262144
        // bytes, which pack to 196608.
        rgb.resize(size / 4 * 3);
        for (size_t i = 0, j = 0; i < size; i += 4, j += 3)
            rgb[j] = pixels[i], rgb[j + 1] = pixels[i + 1], rgb[j + 2] = pixels[i + 2];
        pixels = rgb.data();
        size = rgb.size();
    }
    int error = spng_encode_image(ctx, pixels, size, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    if (!error) {
        size_t length = 0;
        // The finished buffer passes to the caller here, hence the free once it is copied. Freeing
        // the context does not release it.
        void* png = spng_get_png_buffer(ctx, &length, &error);
        if (png) {
            out.insert(out.end(), static_cast<uint8_t*>(png), static_cast<uint8_t*>(png) + length);
            free(png);
        }
    }
    spng_ctx_free(ctx);
    return error == 0;
}
#endif

struct Totals {
    size_t bytes = 0;
    double seconds = 0; // encoding only
};

// Every tile encoded by `encode`, timed; `inspect`, when given, sees each as Qt decodes it.
Totals encode_all(const std::vector<Tile>& tiles, const std::function<bool(const Tile&, std::vector<uint8_t>&)>& encode,
                  const std::function<void(const Tile&, const QImage&)>& inspect = {}) {
    std::vector<uint8_t> png;
    Totals totals;
    for (const Tile& tile : tiles) {
        // The encoders append to the vector, so it must be emptied for each tile. Clearing keeps
        // its capacity, so later tiles seldom pay for growing it.
        png.clear();
        const auto start = std::chrono::steady_clock::now();
        encode(tile, png);
        totals.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        totals.bytes += png.size();
        // Runs after the clock has been read, so decoding and comparing don't count as encoding
        // time.
        if (inspect)
            inspect(tile, QImage::fromData(png.data(), static_cast<int>(png.size())).convertToFormat(QImage::Format_RGBA8888));
    }
    return totals;
}

void report(const char* name, const std::vector<Tile>& tiles, const std::function<bool(const Tile&, std::vector<uint8_t>&)>& encode,
            bool check) {
    size_t wrong = 0;
    // Without check, an empty function is passed, and encode_all then skips decoding altogether.
    // It is spelled out as a std::function to give both branches of the conditional a common type.
    const Totals totals = encode_all(tiles, encode, check ? [&wrong](const Tile& tile, const QImage& back) {
        wrong += back != tile.image;
    } : std::function<void(const Tile&, const QImage&)>());
    const size_t total = totals.bytes;
    const double seconds = totals.seconds;
    // The readable table goes to stderr and the "key value" lines to stdout, so the two can be
    // captured apart. A megabyte is 1e6 bytes in both.
    std::fprintf(stderr, "%-24s %10.2f MB %8.3f s", name, total / 1e6, seconds);
    if (check && wrong)
        std::fprintf(stderr, " %zu tiles differ", wrong);
    else if (check)
        std::fprintf(stderr, " exact");
    std::fprintf(stderr, "\n");
    // Turns the display name into a key without spaces or commas: "ours, level 6" becomes
    // "ours_level_6".
    std::string key;
    for (const char* ch = name; *ch; ++ch)
        if (*ch != ',')
            key += *ch == ' ' ? '_' : *ch;
    std::printf("png_%s_mb %.2f\npng_%s_seconds %.3f\n", key.c_str(), total / 1e6, key.c_str(), seconds);
    if (check)
        std::printf("png_%s_exact %d\n", key.c_str(), wrong == 0);
}


// The deflate stage alone on our filtered rows: each tile's IDAT inflated, then deflated
// again by zlib with `level` and `strategy`.
void deflate_alone(const std::vector<Tile>& tiles, const char* name, int level, int strategy) {
    morvelan::PngTileEncoder encoder(1);
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    // Filtered rows of a 256 x 256 RGBA tile take 256 * (1 + 1024) = 262400 bytes, which fit in
    // raw. The output buffer is larger still, so a single deflate call can finish the stream.
    std::vector<uint8_t> png, raw(300000), out(400000);
    size_t total = 0;
    double seconds = 0;
    for (const Tile& tile : tiles) {
        png.clear();
        encoder.encode(tile.image.constBits(), tile.image.width(), tile.image.height(),
                       static_cast<int>(tile.image.bytesPerLine()), tile.cover, png);
        // Chunks after the signature: length, type, data, CRC.
        size_t at = 8;
        // The compressed stream may be split over several IDAT chunks, so their data is joined
        // before inflating. Other chunks are counted whole in others, with the 12 bytes of length,
        // type and CRC around their data.
        std::vector<uint8_t> idat;
        size_t others = 0;
        while (at + 8 <= png.size()) {
            const uint32_t length = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
            if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
                idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
            else
                others += length + 12;
            at += length + 12;
        }
        size_t raw_size = 0;
        libdeflate_zlib_decompress(inflater, idat.data(), idat.size(), raw.data(), raw.size(), &raw_size);
        const auto start = std::chrono::steady_clock::now();
        // Zeroed so that zlib uses its default allocators. Setting up and tearing down the stream
        // is timed along with the compression.
        z_stream stream{};
        deflateInit2(&stream, level, Z_DEFLATED, 15, 9, strategy);
        stream.next_in = raw.data();
        stream.avail_in = static_cast<uInt>(raw_size);
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, Z_FINISH);
        const size_t size = stream.total_out;
        deflateEnd(&stream);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Size of the PNG as it would be with this stream in a single IDAT: 8 bytes of signature
        // and 12 around the chunk. With a 1000-byte stream and only IHDR (25) and IEND (12)
        // besides, that is 1057.
        total += size + others + 8 + 12;
    }
    libdeflate_free_decompressor(inflater);
    std::fprintf(stderr, "%-24s %10.2f MB %8.3f s\n", name, total / 1e6, seconds);
}

// The compact encoder: its total, and the median PSNR of its tiles against the tiles
// read, whose fully transparent and opaque pixels must stay so.
void compact_report(const std::vector<Tile>& tiles) {
    morvelan::PngTileEncoder encoder(morvelan::PngTileEncoder::DEFAULT_LEVEL, true);
    std::vector<double> psnrs;
    size_t changed_alpha = 0;
    const auto encode = [&encoder](const Tile& tile, std::vector<uint8_t>& png) {
        return encoder.encode(tile.image.constBits(), tile.image.width(), tile.image.height(),
                              static_cast<int>(tile.image.bytesPerLine()), tile.cover, png);
    };
    const Totals totals = encode_all(tiles, encode, [&](const Tile& tile, const QImage& back) {
        double squares = 0;
        const size_t bytes = static_cast<size_t>(tile.image.sizeInBytes());
        const uint8_t* a = tile.image.constBits();
        const uint8_t* b = back.constBits();
        for (size_t i = 0; i < bytes; ++i) {
            const double d = double(a[i]) - double(b[i]);
            squares += d * d;
            // Every fourth byte is alpha. Only pixels that were fully transparent or fully opaque
            // count here; a change to partial alpha shows up in the PSNR alone.
            if (i % 4 == 3 && (a[i] == 0 || a[i] == 255) && a[i] != b[i])
                ++changed_alpha;
        }
        // The mean runs over all four channels, alpha included. A mean squared error of 1 gives
        // about 48.1 dB; identical tiles would give infinity, so they are entered as 99.
        const double mse = squares / double(bytes);
        psnrs.push_back(mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse));
    });
    const size_t total = totals.bytes;
    const double seconds = totals.seconds;
    std::sort(psnrs.begin(), psnrs.end());
    // With an even count this takes the upper of the two middle values, such as the third of four.
    const double median = psnrs.empty() ? 0.0 : psnrs[psnrs.size() / 2];
    std::fprintf(stderr, "%-24s %10.2f MB %8.3f s, median PSNR %.1f dB, %zu pixels whose alpha changed\n", "compact",
                 total / 1e6, seconds, median, changed_alpha);
    std::printf("png_compact_mb %.2f\npng_compact_seconds %.3f\ncompact_median_psnr_db %.1f\n"
                "compact_alpha_changed_pixels %zu\n",
                total / 1e6, seconds, median, changed_alpha);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: png_bench FILE.mbtiles\n");
        return 2;
    }
    const std::vector<Tile> tiles = read_tiles(argv[1]);
    std::printf("png_tiles %zu\n", tiles.size());
    compact_report(tiles);
    // Recognized only as the second argument, after the file. The compact report has already been
    // printed by then.
    if (argc > 2 && std::string(argv[2]) == "--compact")
        return 0;
    // Levels 9 to 12: how much smaller deflate's slowest searches make these tiles, at
    // many times the cost (minutes for a map: PNG_BENCH_SLOW=1).
    std::vector<int> levels{1, 2, 4, 6};
    // Only the variable's presence matters: setting it to 0 turns the slow levels on as well.
    if (std::getenv("PNG_BENCH_SLOW"))
        levels.insert(levels.end(), {9, 10, 12});
    for (const int level : levels) {
        // Built outside the timed calls and reused for every tile, so the encoder's own setup is
        // not in the figures. Only the default level is decoded again and checked for exact
        // pixels.
        morvelan::PngTileEncoder encoder(level);
        const std::string name = "ours, level " + std::to_string(level);
        report(name.c_str(), tiles,
               [&](const Tile& tile, std::vector<uint8_t>& png) {
                   return encoder.encode(tile.image.constBits(), tile.image.width(), tile.image.height(),
                                         static_cast<int>(tile.image.bytesPerLine()), tile.cover, png);
               },
               level == morvelan::PngTileEncoder::DEFAULT_LEVEL);
    }
    // Each run encodes the tiles with our encoder again to get the filtered rows, but times only
    // zlib's part.
    if (std::getenv("PNG_BENCH_ZLIB")) {
        deflate_alone(tiles, "zlib rle", 6, Z_RLE);
        deflate_alone(tiles, "zlib huffman", 6, Z_HUFFMAN_ONLY);
        deflate_alone(tiles, "zlib filtered 3", 3, Z_FILTERED);
        deflate_alone(tiles, "zlib default 1", 1, Z_DEFAULT_STRATEGY);
    }
#ifdef MORVELAN_BENCH_LIBPNG
    report("libpng", tiles, libpng_encode, false);
#endif
#ifdef MORVELAN_BENCH_LIBSPNG
    // Lives outside the lambda so that the packing buffer is allocated once and then reused across
    // tiles.
    std::vector<uint8_t> rgb;
    report("libspng", tiles, [&](const Tile& tile, std::vector<uint8_t>& png) { return libspng_encode(tile, png, rgb); },
           false);
#endif
    return 0;
}
