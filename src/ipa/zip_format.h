#pragma once
// What the ZIP format fixes and both of our readers use: the signatures,
// flags and methods, little-endian fields, and inflating one entry whole.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zip_format {

inline constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
inline constexpr std::size_t LOCAL_FIXED_BYTES = 30;
inline constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;
inline constexpr std::uint16_t ZIP64_EXTRA_ID = 0x0001;
inline constexpr std::uint16_t ENCRYPTED_FLAG = 1u << 0;
inline constexpr std::uint16_t DATA_DESCRIPTOR_FLAG = 1u << 3;
inline constexpr std::uint16_t METHOD_STORED = 0;
inline constexpr std::uint16_t METHOD_DEFLATED = 8;

inline std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t u64(const unsigned char* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

// Deflate never grows data by more than a few bytes per block: a packed
// size past this is not what the header says it is.
inline std::uint64_t packed_limit(std::uint64_t plain) { return plain + plain / 1000 + 1024; }

// Inflates raw deflate data into `out`, whose size is what it must come to exactly.
inline bool inflate_raw(const unsigned char* packed, std::size_t packed_size, std::string& out) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    stream.next_in = const_cast<unsigned char*>(packed);
    stream.avail_in = static_cast<uInt>(packed_size);
    stream.next_out = reinterpret_cast<unsigned char*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    const bool whole = result == Z_STREAM_END && stream.total_out == out.size();
    inflateEnd(&stream);
    return whole;
}

inline std::uint32_t crc_of(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}  // namespace zip_format
