#pragma once
// How a download under way reads on its line: "Скачано 12,3 из 80,0 МБ · 4,1 МБ/с".

#include <QString>

#include <cstdint>
#include <optional>

namespace workflow {

// `total`: the size the App Store gave, a guide only (once passed, bytes
// alone); the speed from one second on.
QString download_bytes_text(std::uint64_t bytes, std::optional<std::uint64_t> total, double seconds);

}  // namespace workflow
