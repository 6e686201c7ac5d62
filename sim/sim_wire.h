#pragma once
// Byte-level helpers of the simulated iPhone: whole reads and writes on a
// socket, and property lists as XML or binary bytes.

#include <plist/plist.h>

#include <cstdint>
#include <string>

namespace sim {

bool read_exact(int fd, void* out, std::size_t size);
bool write_all(int fd, const void* data, std::size_t size);

// Owns a libplist node.
class Plist {
public:
    Plist() = default;
    explicit Plist(plist_t node) : node_(node) {}
    ~Plist() { reset(); }
    Plist(Plist&& other) noexcept : node_(other.release()) {}
    Plist& operator=(Plist&& other) noexcept {
        if (this != &other) {
            reset();
            node_ = other.release();
        }
        return *this;
    }
    Plist(const Plist&) = delete;
    Plist& operator=(const Plist&) = delete;

    plist_t get() const { return node_; }
    plist_t release() {
        plist_t n = node_;
        node_ = nullptr;
        return n;
    }
    void reset() {
        if (node_) plist_free(node_);
        node_ = nullptr;
    }
    explicit operator bool() const { return node_ != nullptr; }

    static Plist dict() { return Plist(plist_new_dict()); }
    static Plist parse(const std::string& bytes);

    // Dictionary helpers; `set` takes ownership of the value node.
    void set(const char* key, plist_t value) { plist_dict_set_item(node_, key, value); }
    void set_string(const char* key, const std::string& value) { set(key, plist_new_string(value.c_str())); }
    void set_uint(const char* key, uint64_t value) { set(key, plist_new_uint(value)); }
    void set_bool(const char* key, bool value) { set(key, plist_new_bool(value)); }
    plist_t item(const char* key) const { return node_ ? plist_dict_get_item(node_, key) : nullptr; }
    std::string string_of(const char* key) const;
    uint64_t uint_of(const char* key, uint64_t fallback = 0) const;

    std::string to_xml() const;
    // What goes to the computer: XML, or, when a text holds the stand-in
    // U+2400, binary bytes in which each stand-in is a real U+0000.
    std::string to_wire() const;

private:
    plist_t node_ = nullptr;
};

std::string string_value(plist_t node);

// Binary property-list bytes with every U+2400 in a text made U+0000, as a
// hostile phone may send them.
std::string to_binary_with_nuls(plist_t node);

}  // namespace sim
