#pragma once
// The data of one small entry of a ZIP archive, stored or deflated, checked
// against the sizes and CRC-32 of its directory record.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "zip_directory.h"

namespace zip_entry {

// The entry's bytes; nullopt when it is larger than `max_bytes`, encrypted,
// compressed otherwise than stored or deflated, or damaged. Never throws for
// the archive's content; a failing read of `fd` gives nullopt as well.
std::optional<std::string> read(int fd, std::uint64_t file_size, const zip_directory::Entry& entry,
                                std::size_t max_bytes);

}  // namespace zip_entry
