#pragma once
// A streaming reader of a ZIP archive's central directory: the end record
// (with its ZIP64 form), then each directory record in order, read in
// bounded chunks; memory does not grow with the number of entries. One
// small entry can be read whole (read_entry); nothing else is extracted.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <stdexcept>
#include <string_view>

namespace zip_directory {

// The bytes are not a ZIP archive we can read (no end record, records out
// of bounds, more than one disk, counts that disagree).
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Entry {
    // The raw name bytes: UTF-8 when `utf8_flag` is set, CP437 otherwise.
    // Every byte below 0x80 means the same ASCII character in both, and
    // neither encoding uses such bytes inside a longer character, so ASCII
    // comparisons on the raw bytes equal comparisons on the decoded name.
    std::string_view name;
    bool utf8_flag = false;
    std::uint64_t uncompressed_size = 0;
    // What reading the entry's data needs (read_entry).
    std::uint64_t compressed_size = 0;
    std::uint64_t local_header_offset = 0;
    std::uint16_t method = 0;  // 0 stored, 8 deflated
    std::uint16_t flags = 0;
    std::uint32_t crc32 = 0;
};

class Reader {
public:
    // Reads the end record of the archive open at `fd` (file size given).
    // Throws FormatError, or std::system_error on a read failure.
    Reader(int fd, std::uint64_t file_size);

    // The number of entries the end record declares.
    std::uint64_t entry_count() const { return entry_count_; }

    // Calls `visit` for every record in directory order until it returns
    // false. Throws FormatError when the records disagree with the end record.
    void for_each(const std::function<bool(const Entry&)>& visit) const;

    // The data of one small entry, stored or deflated, checked against its
    // record's sizes and CRC-32. nullopt when it is larger than `max_bytes`,
    // encrypted, compressed otherwise, or damaged; throws like the rest when
    // its local header lies outside the file or cannot be read.
    std::optional<std::string> read_entry(const Entry& entry, std::size_t max_bytes) const;

private:
    int fd_;
    std::uint64_t file_size_ = 0;
    std::uint64_t entry_count_ = 0;
    std::uint64_t directory_offset_ = 0;
    std::uint64_t directory_size_ = 0;
};

}  // namespace zip_directory
