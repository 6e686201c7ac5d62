#include "core/plist_limits.h"

#include <cstdint>
#include <vector>

namespace plist_limits {
namespace {

constexpr std::string_view BINARY_MAGIC = "bplist00";
constexpr std::size_t TRAILER_BYTES = 32;

std::uint64_t big_endian(std::string_view bytes, std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

// The object graph as libplist will expand it: every reference followed,
// shared objects once per use, with an explicit stack.
Verdict check_binary(std::string_view bytes, int max_depth, std::size_t max_values) {
    if (bytes.size() < BINARY_MAGIC.size() + TRAILER_BYTES) return Verdict::Malformed;
    const std::size_t trailer = bytes.size() - TRAILER_BYTES;
    const std::size_t offset_size = static_cast<std::uint8_t>(bytes[trailer + 6]);
    const std::size_t ref_size = static_cast<std::uint8_t>(bytes[trailer + 7]);
    const std::uint64_t count = big_endian(bytes, trailer + 8, 8);
    const std::uint64_t top = big_endian(bytes, trailer + 16, 8);
    const std::uint64_t table = big_endian(bytes, trailer + 24, 8);
    if (offset_size < 1 || offset_size > 8 || ref_size < 1 || ref_size > 8) return Verdict::Malformed;
    if (count == 0 || top >= count || table < BINARY_MAGIC.size() || table > trailer ||
        (trailer - table) / offset_size < count)
        return Verdict::Malformed;

    struct Pending {
        std::uint64_t index;
        int depth;
    };
    std::vector<Pending> pending{{top, 1}};
    std::size_t values = 0;
    while (!pending.empty()) {
        const Pending item = pending.back();
        pending.pop_back();
        ++values;
        if (item.depth > max_depth) return Verdict::TooDeep;
        const std::uint64_t at = big_endian(bytes, table + item.index * offset_size, offset_size);
        if (at < BINARY_MAGIC.size() || at >= table) return Verdict::Malformed;
        const auto marker = static_cast<std::uint8_t>(bytes[at]);
        const unsigned type = marker >> 4;
        constexpr unsigned ARRAY = 0xA, SET = 0xC, DICT = 0xD;
        if (type != ARRAY && type != SET && type != DICT) continue;
        std::uint64_t length = marker & 0x0F;
        std::uint64_t refs_at = at + 1;
        if (length == 0x0F) {
            // The real length follows as an integer object.
            if (refs_at >= table) return Verdict::Malformed;
            const auto int_marker = static_cast<std::uint8_t>(bytes[refs_at]);
            const std::size_t int_bytes = std::size_t{1} << (int_marker & 0x0F);
            if (int_marker >> 4 != 0x1 || int_bytes > 8 || table - refs_at - 1 < int_bytes) return Verdict::Malformed;
            length = big_endian(bytes, refs_at + 1, int_bytes);
            refs_at += 1 + int_bytes;
        }
        if (length > table) return Verdict::Malformed;
        const std::uint64_t refs = type == DICT ? length * 2 : length;
        if (refs > (table - refs_at) / ref_size) return Verdict::Malformed;
        // Everything waiting will be made too: the stack never outgrows the limit.
        if (refs > max_values - values || pending.size() > max_values - values - refs) return Verdict::TooMany;
        for (std::uint64_t i = 0; i < refs; ++i) {
            const std::uint64_t child = big_endian(bytes, refs_at + i * ref_size, ref_size);
            if (child >= count) return Verdict::Malformed;
            pending.push_back({child, item.depth + 1});
        }
    }
    return Verdict::Within;
}

bool is_container(std::string_view name) { return name == "array" || name == "dict"; }

// Elements and the nesting of arrays and dictionaries, from the tags alone.
Verdict check_xml(std::string_view bytes, int max_depth, std::size_t max_values) {
    int depth = 0;
    std::size_t values = 0;
    std::size_t at = 0;
    auto skip_past = [&](std::string_view end) {
        const auto found = bytes.find(end, at);
        at = found == std::string_view::npos ? bytes.size() : found + end.size();
    };
    while ((at = bytes.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = bytes.substr(at);
        if (rest.starts_with("<!--")) {
            skip_past("-->");
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            skip_past("]]>");
            continue;
        }
        const auto close = bytes.find('>', at);
        if (close == std::string_view::npos) break;  // cut short: the parser refuses it
        const std::string_view tag = bytes.substr(at + 1, close - at - 1);
        at = close + 1;
        if (tag.empty() || tag.front() == '?' || tag.front() == '!') continue;
        if (tag.front() == '/') {
            if (is_container(tag.substr(1, tag.find_first_of(" \t\r\n", 1) - 1)) && depth > 0) --depth;
            continue;
        }
        const std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n/"));
        if (name == "plist") continue;  // the envelope
        if (++values > max_values) return Verdict::TooMany;
        if (is_container(name) && tag.back() != '/' && ++depth > max_depth) return Verdict::TooDeep;
    }
    return Verdict::Within;
}

}  // namespace

Verdict check(std::string_view bytes, int max_depth, std::size_t max_values) {
    if (bytes.starts_with(BINARY_MAGIC)) return check_binary(bytes, max_depth, max_values);
    return check_xml(bytes, max_depth, max_values);
}

}  // namespace plist_limits
