// The pictures of apps as the phone's home screen shows them.
#include <array>
#include <cstring>

#include "device/device.h"

namespace device {

bool plausible_png(std::string_view bytes) {
    static constexpr std::array<unsigned char, 8> SIGNATURE{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The signature, then the header chunk first: its length (13), "IHDR", width, height.
    if (bytes.size() < 33 || std::memcmp(bytes.data(), SIGNATURE.data(), SIGNATURE.size()) != 0) return false;
    if (bytes.substr(12, 4) != "IHDR") return false;
    const auto at = [&](std::size_t i) {
        return std::uint32_t(std::uint8_t(bytes[i])) << 24 | std::uint32_t(std::uint8_t(bytes[i + 1])) << 16 |
               std::uint32_t(std::uint8_t(bytes[i + 2])) << 8 | std::uint32_t(std::uint8_t(bytes[i + 3]));
    };
    const std::uint32_t width = at(16), height = at(20);
    if (width < 1 || height < 1 || width > MAX_ICON_SIDE || height > MAX_ICON_SIDE) return false;
    // A whole picture ends with its empty end chunk; a cut or padded one does not.
    static constexpr std::string_view END("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
    return bytes.substr(bytes.size() - END.size()) == END;
}

AppIconsRead app_icons(DeviceConnection& connection, const std::vector<QString>& bundle_ids) {
    std::vector<QString> kept;
    std::vector<std::string> asked;
    for (const auto& bundle : bundle_ids)
        if (!bundle.isEmpty()) {
            kept.push_back(bundle);
            asked.push_back(bundle.toStdString());
        }
    const auto found = connection._run(
        [&] { return connection.backend().app_icons(connection.lockdown(), asked, MAX_ICON_BYTES); });
    AppIconsRead out;
    for (const auto& [bundle, png] : found.icons)
        if (png.size() <= MAX_ICON_BYTES && plausible_png(png))
            out.icons[QString::fromStdString(bundle)] = QByteArray(png.data(), static_cast<qsizetype>(png.size()));
    if (found.answered < kept.size()) {
        out.stopped_at = kept[found.answered];
        out.not_asked.assign(kept.begin() + static_cast<std::ptrdiff_t>(found.answered) + 1, kept.end());
    }
    return out;
}

}  // namespace device
