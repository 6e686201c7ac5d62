#include "device/host/host_messages.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace device_host {
namespace {

enum Tag : unsigned char { ABSENT, FALSE, TRUE, SIGNED, UNSIGNED, REAL, TEXT, BYTES, DATE, ARRAY, DICT };

template <typename Number>
void put_little_endian(std::string& out, Number n) {
    for (std::size_t i = 0; i < sizeof n; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
}
void put_u32(std::string& out, std::uint32_t n) { put_little_endian(out, n); }
void put_u64(std::string& out, std::uint64_t n) { put_little_endian(out, n); }
void put_text(std::string& out, const std::string& text) {
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

void put(std::string& out, const Value& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out.push_back(ABSENT);
            } else if constexpr (std::is_same_v<T, bool>) {
                out.push_back(v ? TRUE : FALSE);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out.push_back(SIGNED);
                put_u64(out, static_cast<std::uint64_t>(v));
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                out.push_back(UNSIGNED);
                put_u64(out, v);
            } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, plist_value::Date>) {
                double d;
                if constexpr (std::is_same_v<T, double>) {
                    out.push_back(REAL);
                    d = v;
                } else {
                    out.push_back(DATE);
                    d = v.seconds_since_2001;
                }
                std::uint64_t bits;
                std::memcpy(&bits, &d, sizeof bits);
                put_u64(out, bits);
            } else if constexpr (std::is_same_v<T, std::string>) {
                out.push_back(TEXT);
                put_text(out, v);
            } else if constexpr (std::is_same_v<T, plist_value::Bytes>) {
                out.push_back(BYTES);
                put_text(out, v.data);
            } else if constexpr (std::is_same_v<T, plist_value::Array>) {
                out.push_back(ARRAY);
                put_u32(out, static_cast<std::uint32_t>(v.size()));
                for (const auto& item : v) put(out, item);
            } else {
                out.push_back(DICT);
                put_u32(out, static_cast<std::uint32_t>(v.size()));
                for (const auto& [key, item] : v) {
                    put_text(out, key);
                    put(out, item);
                }
            }
        },
        value.data);
}

class Reader {
public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}
    bool done() const { return rest_.empty(); }

    bool value(Value& out, int depth) {
        if (depth > MAX_NESTING || rest_.empty()) return false;
        const auto tag = static_cast<unsigned char>(rest_.front());
        rest_.remove_prefix(1);
        std::uint64_t bits = 0;
        std::uint32_t count = 0;
        switch (tag) {
            case ABSENT: out = Value(); return true;
            case FALSE: out = Value(false); return true;
            case TRUE: out = Value(true); return true;
            case SIGNED:
                if (!u64(bits)) return false;
                out = Value(static_cast<std::int64_t>(bits));
                return true;
            case UNSIGNED:
                if (!u64(bits)) return false;
                out = Value(bits);
                return true;
            case REAL:
            case DATE: {
                if (!u64(bits)) return false;
                double d;
                std::memcpy(&d, &bits, sizeof d);
                out = tag == REAL ? Value(d) : Value(plist_value::Date{d});
                return true;
            }
            case TEXT:
            case BYTES: {
                std::string text;
                if (!string(text)) return false;
                out = tag == TEXT ? Value(std::move(text)) : Value(plist_value::Bytes{std::move(text)});
                return true;
            }
            case ARRAY: {
                // Each item takes at least one byte: a count past what is left is a lie.
                if (!u32(count) || count > rest_.size()) return false;
                plist_value::Array items(count);
                for (auto& item : items)
                    if (!value(item, depth + 1)) return false;
                out = Value(std::move(items));
                return true;
            }
            case DICT: {
                if (!u32(count) || count > rest_.size() / 5) return false;
                plist_value::Dict entries(count);
                for (auto& [key, item] : entries)
                    if (!string(key) || !value(item, depth + 1)) return false;
                out = Value(std::move(entries));
                return true;
            }
            default: return false;
        }
    }

private:
    bool u32(std::uint32_t& n) { return little_endian(n); }
    bool u64(std::uint64_t& n) { return little_endian(n); }
    template <typename Number>
    bool little_endian(Number& n) {
        if (rest_.size() < sizeof n) return false;
        n = 0;
        for (std::size_t i = 0; i < sizeof n; ++i) n |= Number(static_cast<unsigned char>(rest_[i])) << (8 * i);
        rest_.remove_prefix(sizeof n);
        return true;
    }
    bool string(std::string& out) {
        std::uint32_t length = 0;
        if (!u32(length) || length > rest_.size()) return false;
        out.assign(rest_.substr(0, length));
        rest_.remove_prefix(length);
        return true;
    }

    std::string_view rest_;
};

bool write_all(int fd, const char* data, std::size_t size, const WaitReady& wait) {
    while (size > 0) {
        const auto wrote = ::write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 20)));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && errno == EAGAIN && wait) {
            if (!wait(fd, true)) return false;
            continue;
        }
        if (wrote <= 0) return false;
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

bool read_all(int fd, char* data, std::size_t size, const WaitReady& wait) {
    while (size > 0) {
        if (wait && !wait(fd, false)) return false;
        const auto got = ::read(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 20)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

std::string encode(const Value& value) {
    std::string out;
    put(out, value);
    return out;
}

std::optional<Value> decode(std::string_view bytes) {
    Reader reader(bytes);
    Value value;
    if (!reader.value(value, 0) || !reader.done()) return std::nullopt;
    return value;
}

bool write_frame(int fd, const Value& value, const WaitReady& wait) {
    std::string frame(4, '\0');
    put(frame, value);
    const std::size_t length = frame.size() - 4;
    if (length > MAX_FRAME_BYTES) return false;
    for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xff);
    return write_all(fd, frame.data(), frame.size(), wait);
}

bool read_frame(int fd, Value& value, const WaitReady& wait) {
    unsigned char prefix[4];
    if (!read_all(fd, reinterpret_cast<char*>(prefix), sizeof prefix, wait)) return false;
    const std::size_t length = prefix[0] | (prefix[1] << 8) | (prefix[2] << 16) | (std::size_t(prefix[3]) << 24);
    if (length > MAX_FRAME_BYTES) return false;
    std::string bytes(length, '\0');
    if (!read_all(fd, bytes.data(), length, wait)) return false;
    auto decoded = decode(bytes);
    if (!decoded) return false;
    value = std::move(*decoded);
    return true;
}

std::string text_at(const Value& message, std::string_view key) {
    const Value* v = message.find(key);
    const std::string* text = v ? v->string() : nullptr;
    return text ? *text : std::string();
}

std::optional<std::int64_t> number_at(const Value& message, std::string_view key) {
    const Value* v = message.find(key);
    if (!v) return std::nullopt;
    if (auto* i = std::get_if<std::int64_t>(&v->data)) return *i;
    if (auto* u = std::get_if<std::uint64_t>(&v->data); u && *u <= INT64_MAX) return static_cast<std::int64_t>(*u);
    return std::nullopt;
}

}  // namespace device_host
