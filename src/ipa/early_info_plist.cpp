#include "ipa/early_info_plist.h"

#include <string_view>
#include <vector>

#include "core/file_io.h"
#include "ipa/ipa_utils.h"
#include "ipa/package_identity.h"
#include "ipa/zip_format.h"

namespace ipa_utils {
namespace {

using namespace zip_format;

bool read_exactly(int fd, void* out, std::size_t size, std::uint64_t offset) {
    auto* at = static_cast<unsigned char*>(out);
    while (size > 0) {
        const auto got = file_io::read_at(fd, at, size, offset);
        if (got <= 0) return false;
        at += got, offset += static_cast<std::uint64_t>(got), size -= static_cast<std::size_t>(got);
    }
    return true;
}

// The ZIP64 sizes of a local header whose 32-bit ones are saturated:
// uncompressed first, then compressed, each only where saturated.
bool widen(const std::vector<unsigned char>& extra, std::uint64_t& plain, std::uint64_t& packed) {
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = u16(extra.data() + at);
        const std::uint16_t length = u16(extra.data() + at + 2);
        if (at + 4 + length > extra.size()) return false;
        if (id == ZIP64_EXTRA_ID) {
            const unsigned char* next = extra.data() + at + 4;
            std::size_t left = length;
            for (std::uint64_t* value : {&plain, &packed}) {
                if (*value != 0xFFFFFFFFu) continue;
                if (left < 8) return false;
                *value = u64(next);
                next += 8, left -= 8;
            }
            return true;
        }
        at += 4u + length;
    }
    return false;
}

}  // namespace

EarlyScan EarlyInfoPlistReader::advance(int fd, std::uint64_t available) {
    if (found_) return EarlyScan::Found;
    if (gave_up_) return EarlyScan::NotEarly;
    for (;;) {
        if (available < next_ || available - next_ < LOCAL_FIXED_BYTES) return EarlyScan::NeedMore;
        unsigned char fixed[LOCAL_FIXED_BYTES];
        if (!read_exactly(fd, fixed, sizeof fixed, next_)) return EarlyScan::NeedMore;
        // The central directory (or anything else) where a local header
        // should be: the walk is over without an Info.plist.
        if (u32(fixed) != LOCAL_SIGNATURE) return give_up();
        if (++entries_ > MAX_IPA_ENTRIES) return give_up();
        const std::uint16_t flags = u16(fixed + 6);
        const std::uint16_t method = u16(fixed + 8);
        const std::uint32_t crc = u32(fixed + 14);
        std::uint64_t packed = u32(fixed + 18);
        std::uint64_t plain = u32(fixed + 22);
        const std::uint16_t name_length = u16(fixed + 26);
        const std::uint16_t extra_length = u16(fixed + 28);
        const std::uint64_t header_bytes = LOCAL_FIXED_BYTES + name_length + extra_length;
        if (available - next_ < header_bytes) return EarlyScan::NeedMore;
        std::string name(name_length, '\0');
        std::vector<unsigned char> extra(extra_length);
        if (!read_exactly(fd, name.data(), name.size(), next_ + LOCAL_FIXED_BYTES) ||
            !read_exactly(fd, extra.data(), extra.size(), next_ + LOCAL_FIXED_BYTES + name_length))
            return EarlyScan::NeedMore;
        if ((packed == 0xFFFFFFFFu || plain == 0xFFFFFFFFu) && !widen(extra, plain, packed)) return give_up();
        // Sizes that come only after the data: where the next header starts
        // cannot be known without trusting the data itself.
        if ((flags & DATA_DESCRIPTOR_FLAG) != 0) return give_up();
        const std::uint64_t data_at = next_ + header_bytes;
        if (packed > UINT64_MAX - data_at) return give_up();
        if (is_app_info_plist_name(name)) {
            if ((flags & ENCRYPTED_FLAG) != 0 || plain == 0 || plain > MAX_INFO_PLIST_BYTES) return give_up();
            if (method != METHOD_STORED && method != METHOD_DEFLATED) return give_up();
            if (method == METHOD_STORED && packed != plain) return give_up();
            if (packed > packed_limit(plain)) return give_up();
            // Its data, and what follows it: another file, or the central directory.
            if (available - data_at < packed || available - data_at - packed < 4) return EarlyScan::NeedMore;
            unsigned char after[4];
            if (!read_exactly(fd, after, sizeof after, data_at + packed)) return EarlyScan::NeedMore;
            std::string data(static_cast<std::size_t>(packed), '\0');
            if (!read_exactly(fd, data.data(), data.size(), data_at)) return EarlyScan::NeedMore;
            std::string bytes(static_cast<std::size_t>(plain), '\0');
            if (method == METHOD_STORED) bytes = std::move(data);
            else if (!inflate_raw(reinterpret_cast<const unsigned char*>(data.data()), data.size(), bytes)) return give_up();
            if (crc_of(bytes) != crc) return give_up();
            found_ = std::move(bytes);
            found_last_ = u32(after) == CENTRAL_SIGNATURE;
            return EarlyScan::Found;
        }
        next_ = data_at + packed;
    }
}

}  // namespace ipa_utils
