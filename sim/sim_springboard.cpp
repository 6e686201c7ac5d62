// The simulated springboard service: the home screen's picture of each app,
// made here as a small PNG of a colour, or a hostile answer when the
// scenario asks for one. Answers go out as binary property lists, as a
// phone's do: libimobiledevice's client (src/sbservices.c) asks in binary
// and takes the "pngData" of whatever comes back, so a picture travels as
// its own bytes, not as base64 text a third larger.
#include <zlib.h>

#include <array>
#include <cstring>
#include <functional>

#include "sim_phone.h"

namespace sim {
namespace {

constexpr int ICON_SIDE = 120;  // 60 points at twice the pixels, as a phone's home screen keeps them
constexpr std::size_t HUGE_ANSWER_BYTES = 50u << 20;
// The largest pictures a program takes: a side of 1024 pixels, and bytes up to 512 KiB.
constexpr int LARGE_SIDE = 1024;
constexpr std::size_t LARGE_BYTES = 468u * 1024;
constexpr std::size_t PADDED_BYTES = 512u * 1024;

void put_be32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_be32(out, static_cast<uint32_t>(data.size()));
    std::string typed = std::string(type, 4) + data;
    out += typed;
    put_be32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

std::string png_header(uint32_t width, uint32_t height) {
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    put_be32(header, width);
    put_be32(header, height);
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
    put_chunk(out, "IHDR", header);
    return out;
}

std::string packed_png(uint32_t side, const std::string& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(size);
    std::string out = png_header(side, side);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", {});
    return out;
}

// Whether a pixel lies inside the home screen's rounded square.
bool inside_rounded(int x, int y) {
    constexpr int r = ICON_SIDE * 22 / 100;
    const int cx = x < r ? r : x >= ICON_SIDE - r ? ICON_SIDE - r - 1 : x;
    const int cy = y < r ? r : y >= ICON_SIDE - r ? ICON_SIDE - r - 1 : y;
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// A rounded square of `rgb` with a lighter square inside, so it reads as a picture.
std::string make_png(std::array<uint8_t, 3> rgb) {
    std::string raw;
    raw.reserve(static_cast<std::size_t>(ICON_SIDE) * (ICON_SIDE * 4 + 1));
    for (int y = 0; y < ICON_SIDE; ++y) {
        raw.push_back('\0');  // no filter
        for (int x = 0; x < ICON_SIDE; ++x) {
            const bool inner = x > ICON_SIDE / 4 && x < ICON_SIDE * 3 / 4 && y > ICON_SIDE / 4 && y < ICON_SIDE * 3 / 4;
            for (uint8_t c : rgb) raw.push_back(static_cast<char>(inner ? c + (255 - c) / 2 : c));
            raw.push_back(static_cast<char>(inside_rounded(x, y) ? 0xFF : 0x00));
        }
    }
    return packed_png(ICON_SIDE, raw);
}

// A sound picture of 1024 x 1024 pixels of about LARGE_BYTES: rows of
// noise, which do not compress, over a plain ground. Made once.
const std::string& large_png() {
    static const std::string png = [] {
        const std::size_t row = static_cast<std::size_t>(LARGE_SIDE) * 4 + 1;
        std::string raw(row * LARGE_SIDE, '\0');
        uint32_t seed = 12345;
        const std::size_t noisy_rows = LARGE_BYTES / row;
        for (std::size_t y = 0; y < static_cast<std::size_t>(LARGE_SIDE); ++y)
            for (std::size_t x = 1; x < row; ++x) {
                seed = seed * 1103515245u + 12345u;
                raw[y * row + x] = static_cast<char>(y < noisy_rows ? seed >> 24 : (x % 4 == 0 ? 0xFF : 0x60));
            }
        return packed_png(LARGE_SIDE, raw);
    }();
    return png;
}

// A small sound picture carried in an answer of PADDED_BYTES: a private
// chunk of filler before its end, as a picture may carry text or colour data.
std::string padded(const std::string& png) {
    const std::string end = png.substr(png.size() - 12);
    std::string out = png.substr(0, png.size() - 12);
    const std::size_t filler = PADDED_BYTES - out.size() - end.size() - 12;
    put_chunk(out, "tpAd", std::string(filler, '\x5A'));
    return out + end;
}

std::array<uint8_t, 3> colour_of(const std::string& bundle) {
    const std::size_t h = std::hash<std::string>{}(bundle);
    return {static_cast<uint8_t>(40 + h % 160), static_cast<uint8_t>(40 + (h >> 8) % 160),
            static_cast<uint8_t>(40 + (h >> 16) % 160)};
}

std::string rule_of(Phone& phone, const std::string& bundle) {
    std::lock_guard lock(phone.mutex);
    for (const auto& app : phone.apps)
        if (app.bundle == bundle) return app.icon;
    return {};
}

// The picture the phone has for `bundle`, or nothing.
std::optional<std::string> icon_for(Phone& phone, const std::string& bundle) {
    std::string rule;
    bool known = false;
    {
        std::lock_guard lock(phone.mutex);
        for (const auto& app : phone.apps)
            if (app.bundle == bundle) {
                known = true;
                rule = app.icon;
            }
    }
    if (!known || rule == "none" || (rule.empty() && !phone.spec.icons)) return std::nullopt;
    if (rule == "huge") return std::string(HUGE_ANSWER_BYTES, '\x42');
    if (rule == "large") return large_png();
    if (rule == "padded") return padded(make_png(colour_of(bundle)));
    if (rule == "broken") return png_header(ICON_SIDE, ICON_SIDE) + std::string(2000, '\x5A');
    if (rule == "giant") {
        std::string png = make_png(colour_of(bundle));
        const std::string giant = png_header(100000, 100000);
        return giant + png.substr(giant.size());
    }
    if (rule.size() == 7 && rule[0] == '#') {
        const auto hex = [&](std::size_t at) { return static_cast<uint8_t>(std::stoi(rule.substr(at, 2), nullptr, 16)); };
        return make_png({hex(1), hex(3), hex(5)});
    }
    return make_png(colour_of(bundle));
}

bool send_binary(int fd, const Plist& reply) {
    const std::string bytes = to_binary_with_nuls(reply.get());
    const unsigned char length[4] = {static_cast<unsigned char>(bytes.size() >> 24), static_cast<unsigned char>(bytes.size() >> 16),
                                     static_cast<unsigned char>(bytes.size() >> 8), static_cast<unsigned char>(bytes.size())};
    return write_all(fd, length, sizeof length) && write_all(fd, bytes.data(), bytes.size());
}

}  // namespace

void serve_springboard(int fd, Phone& phone) {
    for (;;) {
        Plist request = read_framed(fd);
        if (!request) return;
        const auto command = request.string_of("command");
        const auto bundle = request.string_of("bundleId");
        log_request("springboard " + phone.spec.udid + " " + command + " " + bundle);
        auto reply = Plist::dict();
        // A phone that stops answering: the connection ends on this question.
        if (command == "getIconPNGData" && rule_of(phone, bundle) == "hangup") return;
        if (command == "getIconPNGData") {
            if (auto png = icon_for(phone, bundle)) reply.set("pngData", plist_new_data(png->data(), png->size()));
        } else {
            reply.set_string("Error", "UnknownCommand");
        }
        if (!send_binary(fd, reply)) return;
    }
}

}  // namespace sim
