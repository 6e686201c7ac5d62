#pragma once
// A property-list value as the program handles it: what the phone answers
// (lockdown values, installation-proxy lists) without tying the program to
// the device library's own node type. Dictionaries keep the phone's order.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace plist_value {

struct Value;
using Array = std::vector<Value>;
using Dict = std::vector<std::pair<std::string, Value>>;
struct Bytes {
    std::string data;
    bool operator==(const Bytes&) const = default;
};
struct Date {
    double seconds_since_2001 = 0;
    bool operator==(const Date&) const = default;
};

struct Value {
    // monostate: absent / null.
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Bytes, Date, Array, Dict>
        data;

    Value() = default;
    Value(bool b) : data(b) {}
    Value(int i) : data(std::int64_t{i}) {}
    Value(std::int64_t i) : data(i) {}
    Value(std::uint64_t u) : data(u) {}
    Value(double d) : data(d) {}
    Value(const char* s) : data(std::string(s)) {}
    Value(std::string s) : data(std::move(s)) {}
    Value(Bytes b) : data(std::move(b)) {}
    Value(Date d) : data(d) {}
    Value(Array a) : data(std::move(a)) {}
    Value(Dict d) : data(std::move(d)) {}

    bool is_absent() const { return std::holds_alternative<std::monostate>(data); }
    const Dict* dict() const { return std::get_if<Dict>(&data); }
    const Array* array() const { return std::get_if<Array>(&data); }
    const std::string* string() const { return std::get_if<std::string>(&data); }
    const Bytes* bytes() const { return std::get_if<Bytes>(&data); }
    std::optional<bool> boolean() const {
        if (auto* b = std::get_if<bool>(&data)) return *b;
        return std::nullopt;
    }

    // The first entry of a dictionary under `key`, or nullptr.
    const Value* find(std::string_view key) const {
        if (auto* d = dict())
            for (const auto& [k, v] : *d)
                if (k == key) return &v;
        return nullptr;
    }

    bool operator==(const Value&) const = default;
};

}  // namespace plist_value
