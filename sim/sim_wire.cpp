#include "sim_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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
    if (!bytes.empty()) plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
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

std::string Plist::to_xml() const {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node_, &xml, &length);
    std::string out(xml ? xml : "", length);
    std::free(xml);
    return out;
}

}  // namespace sim
