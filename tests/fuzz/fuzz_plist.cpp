// A phone's answer as property-list bytes (XML or binary), through the
// plug-in's conversion and then the device module's readers: no answer may
// end the program.
#include <cstdint>
#include <string>

#include "device/device.h"
#include "device/lockdown/plist_nodes.h"

namespace {

void walk(const plist_value::Value& value, int depth) {
    device::_clean_text(value, "?");
    device::_progress_percent(value);
    if (depth > 80) return;
    if (const auto* dict = value.dict())
        for (const auto& [key, child] : *dict) {
            device::_clean_text(QString::fromStdString(key));
            walk(child, depth + 1);
        }
    if (const auto* array = value.array())
        for (const auto& child : *array) walk(child, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parsed = plist_nodes::parse(std::string(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    walk(*parsed, 0);
    device::_find_apple_id_email(*parsed);
    return 0;
}
