#pragma once
// Between libplist nodes and the program's plist values, both ways, for
// both device libraries: what a phone answers is read bounded, so a hostile
// answer cannot recurse without end; what is asked is built as a value and
// written out here.

#include <plist/plist.h>

#include <optional>
#include <string>

#include "device/plist_value.h"

namespace plist_nodes {

plist_value::Value from_plist(plist_t node);

// Parses XML or binary property-list bytes.
std::optional<plist_value::Value> parse(const std::string& bytes);

// A new node holding `value` (absent: an empty string); the caller owns it.
plist_t to_plist(const plist_value::Value& value);
std::string to_xml(const plist_value::Value& value);
std::string to_binary(const plist_value::Value& value);

// Owns a libplist node.
struct PlistPtr {
    plist_t node = nullptr;
    PlistPtr() = default;
    explicit PlistPtr(plist_t n) : node(n) {}
    ~PlistPtr() {
        if (node) plist_free(node);
    }
    PlistPtr(const PlistPtr&) = delete;
    PlistPtr& operator=(const PlistPtr&) = delete;
};

}  // namespace plist_nodes
