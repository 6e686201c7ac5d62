#include "ipa/zip_directory.h"

#include "core/file_io.h"
#include "ipa/zip_format.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace zip_directory {
namespace {

constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::uint32_t RECORD_SIGNATURE = zip_format::CENTRAL_SIGNATURE;
constexpr std::uint16_t UTF8_NAME_FLAG = 1u << 11;

constexpr std::size_t END_RECORD_BYTES = 22;
constexpr std::size_t ZIP64_LOCATOR_BYTES = 20;
constexpr std::size_t ZIP64_END_RECORD_BYTES = 56;
constexpr std::size_t RECORD_FIXED_BYTES = 46;
constexpr std::size_t MAX_COMMENT_BYTES = 0xFFFF;
// Large enough for the longest record (fixed part plus three 64 KiB fields).
constexpr std::size_t CHUNK_BYTES = 256 * 1024;

using namespace zip_format;

[[noreturn]] void corrupt(const char* what) { throw FormatError(what); }

// Reads exactly `size` bytes at `offset`; a short read means the archive
// ends where its records say it goes on.
void read_at(int fd, std::uint64_t offset, unsigned char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const auto n = file_io::read_at(fd, out + done, size - done, offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), "pread");
        if (n == 0) corrupt("unexpected end of file");
        done += static_cast<std::size_t>(n);
    }
}

// A window onto the directory that refills from the file as records are consumed.
class ChunkedInput {
public:
    ChunkedInput(int fd, std::uint64_t start, std::uint64_t size)
        : fd_(fd), next_offset_(start), remaining_(size), buffer_(static_cast<std::size_t>(std::min<std::uint64_t>(size, CHUNK_BYTES))) {}

    // Makes `n` contiguous bytes available at data(); false at the end.
    bool ensure(std::size_t n) {
        if (end_ - begin_ >= n) return true;
        if (n > buffer_.size()) return false;
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - end_, remaining_));
        if (want) read_at(fd_, next_offset_, buffer_.data() + end_, want);
        next_offset_ += want;
        remaining_ -= want;
        end_ += want;
        return end_ - begin_ >= n;
    }
    const unsigned char* data() const { return buffer_.data() + begin_; }
    void consume(std::size_t n) { begin_ += n; }
    bool exhausted() const { return begin_ == end_ && remaining_ == 0; }

private:
    int fd_;
    std::uint64_t next_offset_;
    std::uint64_t remaining_;
    std::vector<unsigned char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// The ZIP64 extra field of a record, if any: its data and length.
std::optional<std::pair<const unsigned char*, std::size_t>> zip64_extra(const unsigned char* extra, std::size_t size) {
    std::size_t pos = 0;
    while (pos + 4 <= size) {
        const auto id = u16(extra + pos);
        const auto length = u16(extra + pos + 2);
        if (pos + 4 + length > size) break;
        if (id == ZIP64_EXTRA_ID) return std::make_pair(extra + pos + 4, static_cast<std::size_t>(length));
        pos += 4 + length;
    }
    return std::nullopt;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        std::uint32_t min;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;
        std::uint32_t cp = c & (0x3F >> extra);
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

Reader::Reader(int fd, std::uint64_t file_size) : fd_(fd), file_size_(file_size) {
    if (file_size < END_RECORD_BYTES) corrupt("too short for an end record");
    const auto tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, END_RECORD_BYTES + MAX_COMMENT_BYTES));
    std::vector<unsigned char> tail(tail_size);
    const std::uint64_t tail_start = file_size - tail_size;
    read_at(fd, tail_start, tail.data(), tail_size);

    // Exactly one end record, found scanning back over the largest comment
    // as standard readers do. A second signature in the tail (inside a
    // comment, say) would let readers pick different records: refused.
    std::size_t end_pos = std::string::npos;
    for (std::size_t pos = tail_size - END_RECORD_BYTES + 1; pos-- > 0;) {
        if (u32(tail.data() + pos) != END_SIGNATURE) continue;
        if (end_pos != std::string::npos) corrupt("two end records");
        end_pos = pos;
    }
    if (end_pos == std::string::npos) corrupt("no end record");
    // Bytes after the comment are tolerated; a comment running past the
    // end of the file is not (libzip refuses it).
    if (end_pos + END_RECORD_BYTES + u16(tail.data() + end_pos + 20) > tail_size) corrupt("comment past the end");
    const unsigned char* end = tail.data() + end_pos;
    const std::uint64_t end_offset = tail_start + end_pos;

    std::uint64_t disk = u16(end + 4), directory_disk = u16(end + 6);
    std::uint64_t disk_entries = u16(end + 8);
    entry_count_ = u16(end + 10);
    directory_size_ = u32(end + 12);
    directory_offset_ = u32(end + 16);
    std::uint64_t records_end = end_offset;  // where the directory must stop

    if (end_offset >= ZIP64_LOCATOR_BYTES) {
        unsigned char locator[ZIP64_LOCATOR_BYTES];
        read_at(fd, end_offset - ZIP64_LOCATOR_BYTES, locator, sizeof locator);
        if (u32(locator) == ZIP64_LOCATOR_SIGNATURE) {
            if (u32(locator + 4) != 0 || u32(locator + 16) > 1) corrupt("multi-disk archive");
            // Some readers take the ZIP64 record from the locator, others from
            // right before it: both must be the same place.
            const std::uint64_t zip64_end_offset = u64(locator + 8);
            if (end_offset < ZIP64_LOCATOR_BYTES + ZIP64_END_RECORD_BYTES ||
                zip64_end_offset != end_offset - ZIP64_LOCATOR_BYTES - ZIP64_END_RECORD_BYTES)
                corrupt("ZIP64 end record not where the locator puts it");
            unsigned char record[ZIP64_END_RECORD_BYTES];
            read_at(fd, zip64_end_offset, record, sizeof record);
            if (u32(record) != ZIP64_END_SIGNATURE) corrupt("bad ZIP64 end record");
            const std::uint64_t zip64_entries = u64(record + 32), zip64_size = u64(record + 40),
                                zip64_offset = u64(record + 48);
            // A plain field either says the same or is saturated.
            auto agrees = [](std::uint64_t plain, std::uint64_t wide, std::uint64_t saturated) {
                return plain == saturated || plain == wide;
            };
            if (!agrees(entry_count_, zip64_entries, 0xFFFF) || !agrees(directory_size_, zip64_size, 0xFFFFFFFF) ||
                !agrees(directory_offset_, zip64_offset, 0xFFFFFFFF))
                corrupt("end records disagree");
            disk = u32(record + 16);
            directory_disk = u32(record + 20);
            disk_entries = u64(record + 24);
            entry_count_ = zip64_entries;
            directory_size_ = zip64_size;
            directory_offset_ = zip64_offset;
            records_end = zip64_end_offset;
        }
    }
    if (disk != 0 || directory_disk != 0 || disk_entries != entry_count_) corrupt("multi-disk archive");
    // The directory the end record declares is the one right before it: any
    // gap (an unadjusted stub in front) is read one way by some readers and
    // another way by others.
    if (directory_size_ > records_end || directory_offset_ != records_end - directory_size_)
        corrupt("directory not where the end record puts it");
}

void Reader::for_each(const std::function<bool(const Entry&)>& visit) const {
    ChunkedInput input(fd_, directory_offset_, directory_size_);
    std::uint64_t seen = 0;
    while (!input.exhausted()) {
        if (!input.ensure(RECORD_FIXED_BYTES)) corrupt("truncated directory record");
        const unsigned char* fixed = input.data();
        if (u32(fixed) != RECORD_SIGNATURE) corrupt("bad directory record");
        const std::size_t name_length = u16(fixed + 28), extra_length = u16(fixed + 30), comment_length = u16(fixed + 32);
        const std::size_t record_length = RECORD_FIXED_BYTES + name_length + extra_length + comment_length;
        if (!input.ensure(record_length)) corrupt("truncated directory record");
        const unsigned char* record = input.data();
        if (++seen > entry_count_) corrupt("more records than declared");

        Entry entry;
        entry.name = std::string_view(reinterpret_cast<const char*>(record + RECORD_FIXED_BYTES), name_length);
        entry.utf8_flag = (u16(record + 8) & UTF8_NAME_FLAG) != 0;
        // A name flagged UTF-8 that is not: readers either refuse it or read it differently.
        if (entry.utf8_flag && !valid_utf8(entry.name)) corrupt("name flagged UTF-8 is not UTF-8");
        // A name holding a zero byte ends early for every reader that keeps names as C strings.
        if (entry.name.find('\0') != std::string_view::npos) corrupt("name holds a zero byte");
        // A saturated size or offset lives in the ZIP64 field, in the order
        // uncompressed, compressed, offset; without it readers refuse the record.
        const std::uint32_t plain_size = u32(record + 24), packed_size = u32(record + 20), offset = u32(record + 42);
        const int saturated = (plain_size == 0xFFFFFFFFu) + (packed_size == 0xFFFFFFFFu) + (offset == 0xFFFFFFFFu);
        entry.uncompressed_size = plain_size;
        entry.compressed_size = packed_size;
        entry.local_header_offset = offset;
        entry.flags = u16(record + 8);
        entry.method = u16(record + 10);
        entry.crc32 = u32(record + 16);
        if (saturated > 0) {
            const auto wide = zip64_extra(record + RECORD_FIXED_BYTES + name_length, extra_length);
            if (!wide || wide->second < 8u * static_cast<std::size_t>(saturated)) corrupt("ZIP64 field missing");
            const unsigned char* next = wide->first;
            auto take = [&next] {
                const std::uint64_t value = u64(next);
                next += 8;
                return value;
            };
            if (plain_size == 0xFFFFFFFFu) entry.uncompressed_size = take();
            if (packed_size == 0xFFFFFFFFu) entry.compressed_size = take();
            if (offset == 0xFFFFFFFFu) entry.local_header_offset = take();
        }
        input.consume(record_length);
        if (!visit(entry)) return;
    }
    if (seen != entry_count_) corrupt("fewer records than declared");
}

std::optional<std::string> Reader::read_entry(const Entry& entry, std::size_t max_bytes) const {
    if (entry.uncompressed_size > max_bytes || (entry.flags & ENCRYPTED_FLAG) != 0) return std::nullopt;
    if (entry.method != METHOD_STORED && entry.method != METHOD_DEFLATED) return std::nullopt;
    // Deflate never grows data by more than a few bytes per block: anything
    // larger is not what the record says it is.
    if (entry.compressed_size > packed_limit(entry.uncompressed_size)) return std::nullopt;
    if (entry.method == METHOD_STORED && entry.compressed_size != entry.uncompressed_size) return std::nullopt;

    unsigned char local[LOCAL_FIXED_BYTES];
    if (entry.local_header_offset > file_size_ || file_size_ - entry.local_header_offset < LOCAL_FIXED_BYTES)
        corrupt("local header outside the file");
    read_at(fd_, entry.local_header_offset, local, sizeof local);
    if (u32(local) != LOCAL_SIGNATURE) corrupt("bad local header");
    const std::uint64_t data_offset = entry.local_header_offset + LOCAL_FIXED_BYTES + u16(local + 26) + u16(local + 28);
    if (data_offset > file_size_ || file_size_ - data_offset < entry.compressed_size) corrupt("entry data outside the file");

    std::vector<unsigned char> packed(static_cast<std::size_t>(entry.compressed_size));
    read_at(fd_, data_offset, packed.data(), packed.size());
    std::string bytes(static_cast<std::size_t>(entry.uncompressed_size), '\0');
    if (entry.method == METHOD_STORED) {
        bytes.assign(packed.begin(), packed.end());
    } else if (!inflate_raw(packed.data(), packed.size(), bytes)) {
        return std::nullopt;
    }
    if (crc_of(bytes) != entry.crc32) return std::nullopt;
    return bytes;
}

}  // namespace zip_directory
