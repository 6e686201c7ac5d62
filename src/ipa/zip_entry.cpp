/*
 * Loads one archive entry into memory and hands it out only when it agrees with its directory
 * record. Control runs from cheap refusals on the record alone, through the local header that
 * locates the data, to the packed bytes, the inflating where needed and the CRC-32. Sizes are held
 * against the caller's limit and the file's length before a buffer is allocated from them, and
 * every refusal is the same nullopt.
 */
#include "zip_entry.h"

#include <zlib.h>

#include <vector>

#include "file_io.h"

namespace zip_entry {
namespace {

constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr std::size_t LOCAL_FIXED_BYTES = 30;
constexpr std::uint16_t ENCRYPTED_FLAG = 1u << 0;
constexpr std::uint16_t METHOD_STORED = 0;
constexpr std::uint16_t METHOD_DEFLATED = 8;

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool read_exactly(int fd, std::uint64_t offset, unsigned char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const auto n = file_io::read_at(fd, out + done, size - done, offset + done);
        // A zero result must end the loop too: `done` would not move and the loop would never
        // finish.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool inflate_raw(const std::vector<unsigned char>& packed, std::string& out) {
    z_stream stream{};
    // Negative window bits tell zlib to expect bare deflate data, as ZIP stores it, without a zlib
    // header or checksum.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    stream.next_in = const_cast<unsigned char*>(packed.data());
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = reinterpret_cast<unsigned char*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    // The caller sizes `out` to the declared length, so data that unpacks to more never reaches
    // Z_STREAM_END and data that unpacks to less fails the total.
    const bool whole = result == Z_STREAM_END && stream.total_out == out.size();
    inflateEnd(&stream);
    return whole;
}

}  // namespace

std::optional<std::string> read(int fd, std::uint64_t file_size, const zip_directory::Entry& entry,
                                std::size_t max_bytes) {
    if (entry.uncompressed_size > max_bytes || (entry.flags & ENCRYPTED_FLAG) != 0) return std::nullopt;
    if (entry.method != METHOD_STORED && entry.method != METHOD_DEFLATED) return std::nullopt;
    // Deflate never grows data by more than a few bytes per block: anything
    // larger is not what the record says it is.
    const std::uint64_t packed_limit = entry.uncompressed_size + entry.uncompressed_size / 1000 + 1024;
    if (entry.compressed_size > packed_limit) return std::nullopt;
    if (entry.method == METHOD_STORED && entry.compressed_size != entry.uncompressed_size) return std::nullopt;

    unsigned char local[LOCAL_FIXED_BYTES];
    if (entry.local_header_offset > file_size || file_size - entry.local_header_offset < LOCAL_FIXED_BYTES ||
        !read_exactly(fd, entry.local_header_offset, local, sizeof local) || u32(local) != LOCAL_SIGNATURE)
        return std::nullopt;
    // The lengths of the name and extra field come from the local header, as its extra field may
    // differ from the directory's. A header at 100 with lengths 8 and 4 puts the data at 142.
    const std::uint64_t data_offset = entry.local_header_offset + LOCAL_FIXED_BYTES + u16(local + 26) + u16(local + 28);
    if (data_offset > file_size || file_size - data_offset < entry.compressed_size) return std::nullopt;

    std::vector<unsigned char> packed(static_cast<std::size_t>(entry.compressed_size));
    if (!read_exactly(fd, data_offset, packed.data(), packed.size())) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(entry.uncompressed_size), '\0');
    if (entry.method == METHOD_STORED) {
        bytes.assign(packed.begin(), packed.end());
    } else if (!inflate_raw(packed, bytes)) {
        return std::nullopt;
    }
    const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    if (crc != entry.crc32) return std::nullopt;
    return bytes;
}

}  // namespace zip_entry
