#include "device/wire/wire_afc.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "device/device_backend.h"

namespace device_wire {
namespace {

using device_backend::BackendError;
using device_backend::FailureKind;

constexpr char MAGIC[] = "CFA6LPAA";
constexpr std::uint64_t OP_STATUS = 1, OP_REMOVE_PATH = 8, OP_MAKE_DIR = 9, OP_FILE_OPEN = 0xD,
                        OP_FILE_OPEN_RESULT = 0xE, OP_FILE_WRITE = 0x10, OP_FILE_CLOSE = 0x14;
constexpr std::uint64_t MODE_WRITE_ONLY = 3;  // "w": create or truncate
constexpr std::size_t HEADER_BYTES = 40;
constexpr std::size_t WRITE_PIECE_BYTES = 32 * 1024;

[[noreturn]] void fail_afc(const std::string& text) { throw BackendError(FailureKind::Other, text); }

void put_le64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
std::uint64_t get_le64(const char* in) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(in[i]);
    return v;
}

class Afc {
public:
    explicit Afc(Link& link) : link_(link) {}

    // Sends one packet and reads its answer: the answer's operation and data.
    std::pair<std::uint64_t, std::string> exchange(std::uint64_t op, const std::string& params,
                                                   const char* payload = nullptr, std::size_t payload_size = 0) {
        std::string header(MAGIC, 8);
        put_le64(header, HEADER_BYTES + params.size() + payload_size);
        put_le64(header, HEADER_BYTES + params.size());
        put_le64(header, packet_++);
        put_le64(header, op);
        link_.send(header.data(), header.size());
        link_.send(params.data(), params.size());
        if (payload_size) link_.send(payload, payload_size);

        char answer[HEADER_BYTES];
        link_.receive(answer, sizeof answer);
        const std::uint64_t entire = get_le64(answer + 8);
        if (std::memcmp(answer, MAGIC, 8) != 0 || entire < HEADER_BYTES || entire - HEADER_BYTES > (1u << 20))
            fail_afc("afc: malformed answer");
        std::string data(entire - HEADER_BYTES, '\0');
        link_.receive(data.data(), data.size());
        return {get_le64(answer + 32), data};
    }

    // The status an operation ended with (0 for success).
    std::uint64_t status_of(std::uint64_t op, const std::string& params, const char* payload = nullptr,
                            std::size_t payload_size = 0) {
        const auto [answer_op, data] = exchange(op, params, payload, payload_size);
        if (answer_op != OP_STATUS || data.size() < 8) fail_afc("afc: unexpected answer");
        return get_le64(data.data());
    }

private:
    Link& link_;
    std::uint64_t packet_ = 0;
};

std::string path_param(const std::string& path) { return path + '\0'; }

std::filesystem::path native(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

void upload_package(Link& link, const std::string& package_path, const std::string& remote_path) {
    std::ifstream in(native(package_path), std::ios::binary);
    if (!in) fail_afc("cannot read " + package_path);
    Afc afc(link);
    afc.status_of(OP_MAKE_DIR, path_param("PublicStaging"));  // already there is fine
    afc.status_of(OP_REMOVE_PATH, path_param(remote_path));   // nothing there is fine
    std::string open_params;
    put_le64(open_params, MODE_WRITE_ONLY);
    open_params += path_param(remote_path);
    const auto [op, data] = afc.exchange(OP_FILE_OPEN, open_params);
    if (op != OP_FILE_OPEN_RESULT || data.size() < 8)
        fail_afc("afc open: error " + std::to_string(data.size() >= 8 ? get_le64(data.data()) : 1));
    std::string handle;
    put_le64(handle, get_le64(data.data()));
    std::vector<char> chunk(UPLOAD_CHUNK_BYTES);
    std::uint64_t write_error = 0;
    while (in && write_error == 0) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        // Writes go in the pieces phones take in one packet.
        for (std::size_t done = 0; done < got && write_error == 0; done += WRITE_PIECE_BYTES)
            write_error = afc.status_of(OP_FILE_WRITE, handle, chunk.data() + done, std::min(WRITE_PIECE_BYTES, got - done));
    }
    afc.status_of(OP_FILE_CLOSE, handle);
    if (write_error) fail_afc("afc write: error " + std::to_string(write_error));
    if (in.bad()) fail_afc("cannot read " + package_path);
}

}  // namespace device_wire
