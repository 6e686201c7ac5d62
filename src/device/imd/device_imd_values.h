#pragma once
// Between libplist nodes and the program's plist values; bounded so a
// hostile answer cannot recurse without end.

#include <plist/plist.h>

#include <optional>
#include <string>

#include "device/plist_value.h"

namespace device_imd_values {

plist_value::Value from_plist(plist_t node);

// Parses XML or binary property-list bytes.
std::optional<plist_value::Value> parse(const std::string& bytes);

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

}  // namespace device_imd_values
