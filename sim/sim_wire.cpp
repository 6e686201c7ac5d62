#include "sim_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/plist_limits.h"

namespace sim {

bool read_exact(int fd, void* out, std::size_t size) {
    auto* p = static_cast<char*>(out);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, const void* data, std::size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

Plist Plist::parse(const std::string& bytes) {
    plist_t node = nullptr;
    // A package or a client can send what libplist's recursion cannot take: such bytes are unreadable here.
    if (!bytes.empty() && plist_limits::within(bytes))
        plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
    return Plist(node);
}

std::string string_value(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
    char* s = nullptr;
    plist_get_string_val(node, &s);
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

std::string Plist::string_of(const char* key) const { return string_value(item(key)); }

uint64_t Plist::uint_of(const char* key, uint64_t fallback) const {
    plist_t n = item(key);
    if (!n || plist_get_node_type(n) != PLIST_UINT) return fallback;
    uint64_t v = 0;
    plist_get_uint_val(n, &v);
    return v;
}

namespace {

constexpr std::string_view NUL_STAND_IN = "\xE2\x90\x80";  // U+2400, the picture of NUL

void texts_with_stand_in(plist_t node, std::vector<std::string>& out, int depth = 0) {
    if (!node || depth > 64) return;
    auto note = [&](const char* text) {
        if (text && std::string_view(text).find(NUL_STAND_IN) != std::string_view::npos) out.emplace_back(text);
    };
    switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            uint64_t length = 0;
            note(plist_get_string_ptr(node, &length));
            break;
        }
        case PLIST_ARRAY:
            for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
                texts_with_stand_in(plist_array_get_item(node, i), out, depth + 1);
            break;
        case PLIST_DICT: {
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t child = nullptr;
                plist_dict_next_item(node, it, &key, &child);
                if (!child) {
                    std::free(key);
                    break;
                }
                note(key);
                std::free(key);
                texts_with_stand_in(child, out, depth + 1);
            }
            std::free(it);
            break;
        }
        default:
            break;
    }
}

// Big-endian UTF-16, as binary property lists keep texts beyond ASCII.
std::string utf16be(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp;
        int extra;
        if (c < 0x80) cp = c, extra = 0;
        else if ((c >> 5) == 6) cp = c & 0x1F, extra = 1;
        else if ((c >> 4) == 14) cp = c & 0x0F, extra = 2;
        else cp = c & 0x07, extra = 3;
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += static_cast<std::size_t>(extra) + 1;
        auto unit = [&](uint32_t u) {
            out.push_back(static_cast<char>(u >> 8));
            out.push_back(static_cast<char>(u & 0xFF));
        };
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

}  // namespace

std::string to_binary_with_nuls(plist_t node) {
    std::vector<std::string> marked;
    texts_with_stand_in(node, marked);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    std::string out(bytes ? bytes : "", length);
    std::free(bytes);
    // Each marked text is written once as UTF-16: its stand-ins become U+0000 there.
    for (const auto& text : marked) {
        const std::string encoded = utf16be(text);
        for (auto at = out.find(encoded); at != std::string::npos; at = out.find(encoded, at + encoded.size()))
            for (std::size_t i = 0; i + 1 < encoded.size(); i += 2)
                if (encoded[i] == '\x24' && encoded[i + 1] == '\x00') out[at + i] = '\0';
    }
    return out;
}

std::string Plist::to_wire() const {
    std::string xml = to_xml();
    if (xml.find(NUL_STAND_IN) == std::string::npos) return xml;
    return to_binary_with_nuls(node_);
}

std::string Plist::to_xml() const {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node_, &xml, &length);
    std::string out(xml ? xml : "", length);
    std::free(xml);
    return out;
}

}  // namespace sim
