// The AFC service of a simulated phone: the uploads to PublicStaging that
// libimobiledevice makes before an install, kept in the staging folder.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "sim_phone.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

// ---- AFC ---------------------------------------------------------------------------

constexpr uint64_t AFC_STATUS = 1, AFC_DATA = 2, AFC_REMOVE_PATH = 8, AFC_MAKE_DIR = 9, AFC_GET_FILE_INFO = 0xA,
                   AFC_FILE_OPEN = 0xD, AFC_FILE_OPEN_RES = 0xE, AFC_FILE_WRITE = 0x10, AFC_FILE_CLOSE = 0x14;
constexpr uint64_t AFC_E_SUCCESS = 0, AFC_E_UNKNOWN = 1, AFC_E_NOT_FOUND = 8, AFC_E_PERMISSION = 10;
constexpr char AFC_MAGIC[] = "CFA6LPAA";

struct AfcHeader {
    char magic[8];
    uint64_t entire_length, this_length, packet_num, operation;
};

bool afc_send(int fd, uint64_t packet, uint64_t op, const std::string& params, const std::string& payload = {}) {
    AfcHeader h{};
    std::memcpy(h.magic, AFC_MAGIC, 8);
    h.this_length = sizeof h + params.size();
    h.entire_length = h.this_length + payload.size();
    h.packet_num = packet;
    h.operation = op;
    return write_all(fd, &h, sizeof h) && write_all(fd, params.data(), params.size()) &&
           write_all(fd, payload.data(), payload.size());
}

std::string u64(uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

}  // namespace

std::optional<fs::path> media_path(const Phone& phone, std::string path) {
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty() || path.find("..") != std::string::npos) return std::nullopt;
    return server.staging / phone.spec.udid / path;
}

void serve_afc(int fd, Phone& phone) {
    std::map<uint64_t, std::unique_ptr<std::FILE, int (*)(std::FILE*)>> files;
    uint64_t next_handle = 1;
    for (;;) {
        AfcHeader h{};
        if (!read_exact(fd, &h, sizeof h) || std::memcmp(h.magic, AFC_MAGIC, 8) != 0) return;
        if (h.entire_length < sizeof h || h.this_length < sizeof h || h.entire_length > MAX_MESSAGE_BYTES) return;
        std::string params(h.this_length - sizeof h, '\0');
        std::string payload(h.entire_length - h.this_length, '\0');
        if (!read_exact(fd, params.data(), params.size()) || !read_exact(fd, payload.data(), payload.size())) return;
        const auto path_param = [&](std::size_t offset) {
            return offset < params.size() ? std::string(params.c_str() + offset) : std::string();
        };
        uint64_t status = AFC_E_SUCCESS;
        switch (h.operation) {
            case AFC_MAKE_DIR: {
                auto p = media_path(phone, path_param(0));
                std::error_code ec;
                if (!p) status = AFC_E_PERMISSION;
                else fs::create_directories(*p, ec);
                break;
            }
            case AFC_REMOVE_PATH: {
                auto p = media_path(phone, path_param(0));
                std::error_code ec;
                if (!p) status = AFC_E_PERMISSION;
                else if (!fs::remove(*p, ec)) status = AFC_E_NOT_FOUND;
                break;
            }
            case AFC_GET_FILE_INFO: {
                auto p = media_path(phone, path_param(0));
                std::error_code ec;
                if (!p || !fs::exists(*p, ec)) {
                    status = AFC_E_NOT_FOUND;
                    break;
                }
                const bool dir = fs::is_directory(*p, ec);
                std::string info = "st_size";
                info += '\0' + std::to_string(dir ? 0 : fs::file_size(*p, ec)) + '\0';
                info += std::string("st_ifmt") + '\0' + (dir ? "S_IFDIR" : "S_IFREG") + '\0';
                if (!afc_send(fd, h.packet_num, AFC_DATA, {}, info)) return;
                continue;
            }
            case AFC_FILE_OPEN: {
                auto p = media_path(phone, path_param(8));
                std::FILE* f = p ? std::fopen(p->c_str(), "wb") : nullptr;
                if (!f) {
                    status = p ? AFC_E_NOT_FOUND : AFC_E_PERMISSION;
                    break;
                }
                files.emplace(next_handle, std::unique_ptr<std::FILE, int (*)(std::FILE*)>(f, &std::fclose));
                if (!afc_send(fd, h.packet_num, AFC_FILE_OPEN_RES, u64(next_handle++))) return;
                continue;
            }
            case AFC_FILE_WRITE: {
                uint64_t handle = 0;
                if (params.size() >= 8) std::memcpy(&handle, params.data(), 8);
                auto it = files.find(handle);
                if (it == files.end() || std::fwrite(payload.data(), 1, payload.size(), it->second.get()) != payload.size())
                    status = AFC_E_UNKNOWN;
                break;
            }
            case AFC_FILE_CLOSE: {
                uint64_t handle = 0;
                if (params.size() >= 8) std::memcpy(&handle, params.data(), 8);
                if (!files.erase(handle)) status = AFC_E_UNKNOWN;
                break;
            }
            default:
                status = AFC_E_UNKNOWN;
        }
        if (!afc_send(fd, h.packet_num, AFC_STATUS, u64(status))) return;
    }
}

}  // namespace sim
