#include "device_imd_values.h"

#include <cstdlib>

namespace device_imd_values {
namespace {

using plist_value::Value;

constexpr int MAX_DEPTH = 64;
constexpr std::size_t MAX_PARSE_BYTES = 16 * 1024 * 1024;

std::string take_string(char* text) {
    std::string out = text ? text : "";
    std::free(text);
    return out;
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
            char* s = nullptr;
            plist_get_string_val(node, &s);
            return Value(take_string(s));
        }
        case PLIST_DATA: {
            char* data = nullptr;
            uint64_t length = 0;
            plist_get_data_val(node, &data, &length);
            plist_value::Bytes bytes{data ? std::string(data, length) : std::string()};
            std::free(data);
            return Value(std::move(bytes));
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
                char* key = nullptr;
                plist_t child = nullptr;
                plist_dict_next_item(node, it, &key, &child);
                if (!child) {
                    std::free(key);
                    break;
                }
                out.emplace_back(take_string(key), convert(child, depth + 1));
            }
            std::free(it);
            return Value(std::move(out));
        }
        default:
            return Value();
    }
}

}  // namespace

plist_value::Value from_plist(plist_t node) { return convert(node, 0); }

std::optional<plist_value::Value> parse(const std::string& bytes) {
    if (bytes.empty() || bytes.size() > MAX_PARSE_BYTES) return std::nullopt;
    plist_t node = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
    if (!node) return std::nullopt;
    PlistPtr owner(node);
    return from_plist(node);
}

}  // namespace device_imd_values
