#include "device/lockdown/plist_nodes.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <variant>

#include "core/plist_limits.h"

namespace plist_nodes {
namespace {

using plist_value::Value;

constexpr int MAX_DEPTH = 64;
constexpr std::size_t MAX_PARSE_BYTES = 16 * 1024 * 1024;

std::string take_string(char* text) {
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

// libplist asserts (and so ends the process) when a key it hands out holds
// U+0000, and it offers no way to read a key by pointer and length. Its
// nodes are libcnary nodes whose data is {value union, length, type}: a
// key's bytes are read from there, once a probe built through the public
// interface has shown that this library lays them out so.
struct CnaryNode {
    void* next;
    void* prev;
    unsigned int count;
    unsigned int depth;
    void* data;
};
struct NodeData {
    union {
        char* strval;
        uint64_t intval;
    };
    uint64_t length;
    plist_type type;
};

// A phone's text may hold U+0000. The library's readers assert on it, and
// its copies keep the recorded length but only the bytes before the first
// U+0000: so a text is read by pointer and length, and ends at that point.
std::string bounded_text(const char* text, uint64_t length) {
    if (!text) return {};
    return std::string(text, ::strnlen(text, static_cast<std::size_t>(length)));
}

const NodeData* data_of(plist_t node) { return static_cast<const NodeData*>(static_cast<CnaryNode*>(node)->data); }

bool key_layout_known() {
    static const bool known = [] {
        constexpr std::string_view probe = "tarvisk-probe-key";
        PlistPtr dict(plist_new_dict());
        plist_dict_set_item(dict.node, std::string(probe).c_str(), plist_new_bool(1));
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(dict.node, &it);
        plist_t child = nullptr;
        plist_dict_next_item(dict.node, it, nullptr, &child);
        std::free(it);
        plist_t key = child ? plist_dict_item_get_key(child) : nullptr;
        if (!key || plist_get_node_type(key) != PLIST_KEY) return false;
        const NodeData* data = data_of(key);
        return data && data->type == PLIST_KEY && data->length == probe.size() && data->strval &&
               std::string_view(data->strval, data->length) == probe;
    }();
    return known;
}

std::string key_of(plist_t child) {
    plist_t key = plist_dict_item_get_key(child);
    if (!key || plist_get_node_type(key) != PLIST_KEY) return {};
    if (key_layout_known()) {
        const NodeData* data = data_of(key);
        return bounded_text(data->strval, data->length);
    }
    char* text = nullptr;
    plist_get_key_val(key, &text);
    return take_string(text);
}

Value convert(plist_t node, int depth) {
    if (!node || depth > MAX_DEPTH) return Value();
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(b != 0);
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // This libplist keeps signed integers in two's complement.
            return Value(static_cast<std::int64_t>(u));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Value(d);
        }
        case PLIST_STRING: {
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            return Value(bounded_text(text, length));
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char* data = plist_get_data_ptr(node, &length);
            return Value(plist_value::Bytes{data ? std::string(data, length) : std::string()});
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            return Value(plist_value::Date{sec + usec / 1e6});
        }
        case PLIST_ARRAY: {
            plist_value::Array out;
            const uint32_t n = plist_array_get_size(node);
            out.reserve(n);
            for (uint32_t i = 0; i < n; ++i) out.push_back(convert(plist_array_get_item(node, i), depth + 1));
            return Value(std::move(out));
        }
        case PLIST_DICT: {
            plist_value::Dict out;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                plist_t child = nullptr;
                plist_dict_next_item(node, it, nullptr, &child);  // the key is read apart, see key_of
                if (!child) break;
                out.emplace_back(key_of(child), convert(child, depth + 1));
            }
            std::free(it);
            return Value(std::move(out));
        }
        default:
            return Value();
    }
}

plist_t node_of(const Value& value, int depth) {
    if (depth > MAX_DEPTH) return plist_new_string("");
    struct Make {
        int depth;
        plist_t operator()(std::monostate) const { return plist_new_string(""); }
        plist_t operator()(bool b) const { return plist_new_bool(b ? 1 : 0); }
        // This libplist keeps signed integers in two's complement.
        plist_t operator()(std::int64_t i) const { return plist_new_uint(static_cast<uint64_t>(i)); }
        plist_t operator()(std::uint64_t u) const { return plist_new_uint(u); }
        plist_t operator()(double d) const { return plist_new_real(d); }
        plist_t operator()(const std::string& s) const { return plist_new_string(s.c_str()); }
        plist_t operator()(const plist_value::Bytes& b) const { return plist_new_data(b.data.data(), b.data.size()); }
        plist_t operator()(const plist_value::Date& d) const {
            const auto sec = static_cast<int32_t>(d.seconds_since_2001);
            return plist_new_date(sec, static_cast<int32_t>((d.seconds_since_2001 - sec) * 1e6));
        }
        plist_t operator()(const plist_value::Array& a) const {
            plist_t out = plist_new_array();
            for (const auto& item : a) plist_array_append_item(out, node_of(item, depth + 1));
            return out;
        }
        plist_t operator()(const plist_value::Dict& d) const {
            plist_t out = plist_new_dict();
            for (const auto& [key, item] : d) plist_dict_set_item(out, key.c_str(), node_of(item, depth + 1));
            return out;
        }
    };
    return std::visit(Make{depth}, value.data);
}

std::string written(const Value& value, void (*write)(plist_t, char**, uint32_t*)) {
    const PlistPtr node(to_plist(value));
    char* bytes = nullptr;
    uint32_t length = 0;
    write(node.node, &bytes, &length);
    std::string out(bytes ? bytes : "", bytes ? length : 0);
    std::free(bytes);
    return out;
}

}  // namespace

plist_t to_plist(const Value& value) { return node_of(value, 0); }
std::string to_xml(const Value& value) { return written(value, plist_to_xml); }
std::string to_binary(const Value& value) { return written(value, plist_to_bin); }

plist_value::Value from_plist(plist_t node) { return convert(node, 0); }

std::optional<plist_value::Value> parse(const std::string& bytes) {
    if (bytes.empty() || bytes.size() > MAX_PARSE_BYTES || !plist_limits::within(bytes)) return std::nullopt;
    plist_t node = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
    if (!node) return std::nullopt;
    PlistPtr owner(node);
    return from_plist(node);
}

}  // namespace plist_nodes
