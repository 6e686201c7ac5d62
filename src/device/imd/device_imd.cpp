#include "device/imd/device_imd.h"

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/property_list_service.h>
#include <libimobiledevice/service.h>
#include <usbmuxd.h>
#include <zip.h>

#include <cctype>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "device/imd/lockdown_codes.h"
#include "device/imd/usbmux_probe.h"
#include "device/lockdown/lockdown_errors.h"
#include "device/lockdown/plist_nodes.h"
#include "device/lockdown/product_names.h"
#include "device/lockdown/proxy_messages.h"
#include "device/lockdown/trust_question.h"

namespace device_imd {
namespace {

using device_backend::BackendError;
using device_backend::BrowseOptions;
using device_backend::FailureKind;
using device_backend::ProgressHandler;
using plist_nodes::PlistPtr;
using plist_value::Value;

constexpr const char* CLIENT_LABEL = "tarvisk";
constexpr auto STATUS_POLL_INTERVAL = std::chrono::seconds(1);

[[noreturn]] void fail(FailureKind kind, const std::string& text) { throw BackendError(kind, text); }

[[noreturn]] void fail_lockdown(const char* what, lockdownd_error_t error) {
    lockdown_errors::fail(what, refusal_of(error));
}

// Tells "no such phone" from "no usbmux at all" before lockdown is tried.
void require_attached(const std::string& serial) {
    usbmuxd_device_info_t info;
    const int found = usbmuxd_get_device_by_udid(serial.c_str(), &info);
    if (found < 0 && !usbmux_reachable()) fail(FailureKind::UsbmuxUnreachable, "usbmuxd is not reachable");
    if (found <= 0) lockdown_errors::fail_not_attached(serial);
}

struct DeviceHandle {
    idevice_t device = nullptr;
    ~DeviceHandle() {
        if (device) idevice_free(device);
    }
};

using proxy_messages::CommandStatus;

class ImdLockdown;

class ImdProxy final : public device_backend::InstallationProxy {
public:
    explicit ImdProxy(ImdLockdown& lockdown) : lockdown_(lockdown) {}
    ~ImdProxy() override { close(); }
    void install(const std::string& package_path, const ProgressHandler& progress) override;
    Value browse(const BrowseOptions& options) override;
    void uninstall(const std::string& bundle_id) override;
    void close() override {
        if (client_) property_list_service_client_free(client_);
        client_ = nullptr;
    }

private:
    property_list_service_client_t client();
    void run_command(const Value& command, const ProgressHandler& progress, CommandStatus& status);
    bool phone_attached() const;
    // Ends the command: as a phone that went away if it did, else with `text`.
    [[noreturn]] void fail_lost(const std::string& text) const;

    ImdLockdown& lockdown_;
    property_list_service_client_t client_ = nullptr;
};

class ImdLockdown final : public device_backend::Lockdown {
public:
    ImdLockdown(const std::string& serial, std::optional<double> pair_timeout) : serial_(serial) {
        require_attached(serial);
        if (idevice_new_with_options(&handle_.device, serial.c_str(), IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS)
            lockdown_errors::fail_not_attached(serial);
        if (pair_timeout) {
            open_paired(*pair_timeout);
        } else {
            const auto error = lockdownd_client_new(handle_.device, &client_, CLIENT_LABEL);
            if (error != LOCKDOWN_E_SUCCESS) fail_lockdown("lockdownd_client_new", error);
        }
    }
    ~ImdLockdown() override { close(); }

    Value get_value(const std::optional<std::string>& domain, const std::optional<std::string>& key) override {
        if (!client_) fail(FailureKind::Other, "lockdown client is closed");
        plist_t node = nullptr;
        const auto error = lockdownd_get_value(client_, domain ? domain->c_str() : nullptr, key ? key->c_str() : nullptr,
                                               &node);
        PlistPtr owner(node);
        if (error != LOCKDOWN_E_SUCCESS) fail_lockdown("GetValue", error);
        return plist_nodes::from_plist(node);
    }

    void close() override {
        if (client_) lockdownd_client_free(client_);
        client_ = nullptr;
    }

    idevice_t device() const { return handle_.device; }
    lockdownd_client_t client() const { return client_; }
    const std::string& serial() const { return serial_; }

    // Starts a service on this lockdown session.
    lockdownd_service_descriptor_t start_service(const char* name) {
        if (!client_) fail(FailureKind::Other, "lockdown client is closed");
        lockdownd_service_descriptor_t service = nullptr;
        const auto error = lockdownd_start_service(client_, name, &service);
        if (error != LOCKDOWN_E_SUCCESS) lockdown_errors::fail_service(name, refusal_of(error));
        return service;
    }

private:
    // The handshake reads the phone's ProductVersion with libplist's string
    // reader, which ends the whole process on a value holding U+0000. It is
    // read first here, with a reader that takes the length, and a phone
    // sending such a value is refused: that phone's operation fails, the
    // program goes on.
    void refuse_what_the_handshake_cannot_read() {
        lockdownd_client_t probe = nullptr;
        // Failing here is for the handshake to say.
        if (lockdownd_client_new(handle_.device, &probe, CLIENT_LABEL) != LOCKDOWN_E_SUCCESS) return;
        plist_t node = nullptr;
        lockdownd_get_value(probe, nullptr, "ProductVersion", &node);
        lockdownd_client_free(probe);
        if (!node) return;
        const PlistPtr owned(node);
        if (plist_get_node_type(node) != PLIST_STRING) return;
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        if (text && std::string_view(text, length).find('\0') != std::string_view::npos)
            fail(FailureKind::UnreadableText, "The phone's ProductVersion holds U+0000");
    }

    // Pairs when needed, as the trust question asks (device/lockdown/trust_question.h).
    void open_paired(double timeout_seconds) {
        refuse_what_the_handshake_cannot_read();
        const auto deadline = trust_question::deadline_after(timeout_seconds);
        // The handshake pairs by itself when there is no record, but never
        // over one the phone forgot: that one is paired anew here.
        trust_question::open_session(
            deadline, "lockdown handshake",
            [&] {
                const auto error = lockdownd_client_new_with_handshake(handle_.device, &client_, CLIENT_LABEL);
                if (error != LOCKDOWN_E_SUCCESS) client_ = nullptr;
                return outcome_of(error);
            },
            [&] { trust_question::ask_until_answered(deadline, "lockdown pair", [&] { return pair_once(); }); });
    }

    // A new record made and saved in place of the stale one.
    lockdown_errors::Outcome pair_once() {
        lockdownd_client_t plain = nullptr;
        auto error = lockdownd_client_new(handle_.device, &plain, CLIENT_LABEL);
        if (error == LOCKDOWN_E_SUCCESS) {
            error = lockdownd_pair(plain, nullptr);
            lockdownd_client_free(plain);
        }
        return outcome_of(error);
    }

    std::string serial_;
    DeviceHandle handle_;
    lockdownd_client_t client_ = nullptr;
};

// The service is spoken here, on the caller's thread, rather than through
// the library's command functions: on POSIX systems those leave a thread
// behind for every command, never joined (an 8 MiB stack each, two per list
// refresh, for as long as the program runs).
property_list_service_client_t ImdProxy::client() {
    if (client_) return client_;
    auto* service = lockdown_.start_service("com.apple.mobile.installation_proxy");
    const auto error = property_list_service_client_new(lockdown_.device(), service, &client_);
    lockdownd_service_descriptor_free(service);
    if (error != PROPERTY_LIST_SERVICE_E_SUCCESS) {
        client_ = nullptr;
        fail(FailureKind::Other, "installation_proxy: error " + std::to_string(error));
    }
    return client_;
}

bool ImdProxy::phone_attached() const {
    usbmuxd_device_info_t info;
    return usbmuxd_get_device_by_udid(lockdown_.serial().c_str(), &info) > 0;
}

void ImdProxy::fail_lost(const std::string& text) const {
    if (!phone_attached()) lockdown_errors::fail_disconnected();
    fail(FailureKind::Other, text);
}

// Sends the command and reads its status messages until Complete or an
// error; percentages are reported on this thread. The connection serves
// one command and is closed after it, on every path.
void ImdProxy::run_command(const Value& command, const ProgressHandler& progress, CommandStatus& status) {
    struct Closer {
        ImdProxy& proxy;
        ~Closer() { proxy.close(); }
    } closer{*this};
    const PlistPtr node(plist_nodes::to_plist(command));
    if (property_list_service_send_xml_plist(client(), node.node) != PROPERTY_LIST_SERVICE_E_SUCCESS)
        fail_lost("installation_proxy: the command could not be sent");
    constexpr auto poll_ms =
        static_cast<unsigned int>(std::chrono::duration_cast<std::chrono::milliseconds>(STATUS_POLL_INTERVAL).count());
    for (;;) {
        plist_t received = nullptr;
        const auto error = property_list_service_receive_plist_with_timeout(client_, &received, poll_ms);
        PlistPtr message(received);
        if (error == PROPERTY_LIST_SERVICE_E_RECEIVE_TIMEOUT) {
            // Still working, as long as the phone is still there.
            if (!phone_attached()) fail_lost("installation_proxy: no answer");
            continue;
        }
        if (error != PROPERTY_LIST_SERVICE_E_SUCCESS || !message.node)
            fail_lost("installation_proxy: receive error " + std::to_string(error));
        // Read through our own conversion: the phone's texts may hold U+0000,
        // which the library's string readers do not survive.
        status.take(plist_nodes::from_plist(message.node));
        if (status.percent && progress) progress(*status.percent);
        if (status.error) fail(FailureKind::InstallFailed, *status.error);
        if (status.complete) return;
    }
}

// The springboard service, spoken on a raw connection so that an answer's
// length is seen before any of it is read: one past the limit is left
// unread, the connection goes with it, and the next app gets a new one.
class IconReader {
public:
    IconReader(ImdLockdown& lockdown, std::size_t max_bytes) : lockdown_(lockdown), max_bytes_(max_bytes) {}
    ~IconReader() { drop(); }
    bool stopped() const { return stopped_; }
    IconReader(const IconReader&) = delete;
    IconReader& operator=(const IconReader&) = delete;

    std::optional<std::string> icon(const std::string& bundle_id) {
        if (!client_) connect();
        unsigned char header[4];
        if (!send_all(proxy_messages::framed(plist_nodes::to_binary(proxy_messages::icon_question(bundle_id)))) ||
            !receive_all(header, sizeof header))
            return lost();
        const std::uint32_t n = proxy_messages::frame_length(header);
        if (n == 0 || n > max_bytes_ + proxy_messages::ICON_ANSWER_OVERHEAD) {
            drop();
            return std::nullopt;
        }
        std::string answer(n, '\0');
        if (!receive_all(answer.data(), answer.size())) return lost();
        const auto value = plist_nodes::parse(answer);
        return value ? proxy_messages::icon_in(*value, max_bytes_) : std::nullopt;
    }

private:
    void connect() {
        auto* service = lockdown_.start_service("com.apple.springboardservices");
        const auto error = service_client_new(lockdown_.device(), service, &client_);
        lockdownd_service_descriptor_free(service);
        if (error != SERVICE_E_SUCCESS) {
            client_ = nullptr;
            fail(FailureKind::Other, "springboardservices: error " + std::to_string(error));
        }
    }
    void drop() {
        if (client_) service_client_free(client_);
        client_ = nullptr;
    }
    // A phone gone ends the whole read with its failure; one that stopped
    // answering ends it too, with what was read so far, rather than costing
    // the time limit once per app.
    std::optional<std::string> lost() {
        drop();
        stopped_ = true;
        usbmuxd_device_info_t info;
        if (usbmuxd_get_device_by_udid(lockdown_.serial().c_str(), &info) <= 0)
            lockdown_errors::fail_disconnected();
        return std::nullopt;
    }
    bool send_all(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            uint32_t sent = 0;
            if (service_send(client_, bytes.data() + done, static_cast<uint32_t>(bytes.size() - done), &sent) !=
                    SERVICE_E_SUCCESS || sent == 0)
                return false;
            done += sent;
        }
        return true;
    }
    bool receive_all(void* into, std::size_t size) {
        auto* bytes = static_cast<char*>(into);
        std::size_t done = 0;
        while (done < size) {
            uint32_t got = 0;
            if (service_receive_with_timeout(client_, bytes + done, static_cast<uint32_t>(size - done), &got,
                                             proxy_messages::ICON_ANSWER_MS) != SERVICE_E_SUCCESS || got == 0)
                return false;
            done += got;
        }
        return true;
    }

    ImdLockdown& lockdown_;
    std::size_t max_bytes_;
    service_client_t client_ = nullptr;
    bool stopped_ = false;
};

// Streams the package to PublicStaging in chunks.
void upload(ImdLockdown& lockdown, const std::string& package_path, const std::string& remote_path) {
    std::ifstream in(package_path, std::ios::binary);
    if (!in) fail(FailureKind::Other, "cannot read " + package_path);
    auto* service = lockdown.start_service("com.apple.afc");
    afc_client_t afc = nullptr;
    const auto created = afc_client_new(lockdown.device(), service, &afc);
    lockdownd_service_descriptor_free(service);
    if (created != AFC_E_SUCCESS) fail(FailureKind::Other, "afc: error " + std::to_string(created));
    struct AfcOwner {
        afc_client_t afc;
        ~AfcOwner() { afc_client_free(afc); }
    } owner{afc};

    afc_make_directory(afc, "PublicStaging");  // already there is fine
    afc_remove_path(afc, remote_path.c_str());
    uint64_t handle = 0;
    const auto opened = afc_file_open(afc, remote_path.c_str(), AFC_FOPEN_WRONLY, &handle);
    if (opened != AFC_E_SUCCESS) fail(FailureKind::Other, "afc open: error " + std::to_string(opened));
    std::vector<char> chunk(UPLOAD_CHUNK_BYTES);
    afc_error_t write_error = AFC_E_SUCCESS;
    while (in && write_error == AFC_E_SUCCESS) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<uint32_t>(in.gcount());
        for (uint32_t done = 0; done < got && write_error == AFC_E_SUCCESS;) {
            uint32_t written = 0;
            write_error = afc_file_write(afc, handle, chunk.data() + done, got - done, &written);
            if (write_error == AFC_E_SUCCESS && written == 0) write_error = AFC_E_UNKNOWN_ERROR;
            done += written;
        }
    }
    afc_file_close(afc, handle);
    if (write_error != AFC_E_SUCCESS) fail(FailureKind::Other, "afc write: error " + std::to_string(write_error));
    if (in.bad()) fail(FailureKind::Other, "cannot read " + package_path);
}

void ImdProxy::install(const std::string& package_path, const ProgressHandler& progress) {
    const auto remote = proxy_messages::staging_name(package_path);
    upload(lockdown_, package_path, remote);
    CommandStatus status;
    run_command(proxy_messages::install_command(remote, proxy_messages::package_sidecars(package_path)), progress, status);
}

Value ImdProxy::browse(const BrowseOptions& options) {
    // Page by page as the phone sends them, so a list past the limit costs
    // no more than the limit: further pages are read and dropped.
    proxy_messages::BrowseCollector collected(options.max_records);
    CommandStatus status;
    status.on_list = [&](const Value& page) { collected.take_page(page); };
    run_command(proxy_messages::browse_command(options), {}, status);
    return std::move(collected).result();
}

void ImdProxy::uninstall(const std::string& bundle_id) {
    CommandStatus status;
    run_command(proxy_messages::uninstall_command(bundle_id), {}, status);
}

class ImdBackend final : public device_backend::DeviceBackend {
public:
    ImdBackend() {
#if !defined(_WIN32)
        // TLS writes to a phone that was unplugged go through a plain socket
        // write: without this, the broken pipe would end the whole program
        // instead of failing the one operation.
        std::signal(SIGPIPE, SIG_IGN);
#endif
    }
    std::vector<device_backend::UsbmuxDevice> list_devices() override {
        usbmuxd_device_info_t* list = nullptr;
        const int count = usbmuxd_get_device_list(&list);
        if (count < 0) {
            if (!usbmux_reachable()) fail(FailureKind::UsbmuxUnreachable, "usbmuxd is not reachable");
            fail(FailureKind::Other, "usbmuxd error " + std::to_string(count));
        }
        std::vector<device_backend::UsbmuxDevice> out;
        for (int i = 0; i < count; ++i)
            out.push_back({list[i].udid, list[i].conn_type == CONNECTION_TYPE_USB ? "USB" : "Network"});
        usbmuxd_device_list_free(&list);
        return out;
    }
    std::unique_ptr<device_backend::Lockdown> open_lockdown(const std::string& serial, const std::string&,
                                                            std::optional<double> pair_timeout) override {
        return std::make_unique<ImdLockdown>(serial, pair_timeout);
    }
    std::unique_ptr<device_backend::InstallationProxy> installation_proxy(device_backend::Lockdown& lockdown) override {
        return std::make_unique<ImdProxy>(static_cast<ImdLockdown&>(lockdown));
    }
    device_backend::IconAnswers app_icons(device_backend::Lockdown& lockdown, const std::vector<std::string>& bundle_ids,
                                          std::size_t max_bytes) override {
        IconReader reader(static_cast<ImdLockdown&>(lockdown), max_bytes);
        device_backend::IconAnswers out;
        for (const auto& bundle : bundle_ids) {
            auto png = reader.icon(bundle);
            if (reader.stopped()) break;
            ++out.answered;
            if (png) out.icons[bundle] = std::move(*png);
        }
        return out;
    }
    std::vector<std::pair<std::string, std::string>> product_names() const override { return product_names::table(); }
    std::optional<Value> parse_property_list(const std::string& bytes) const override {
        return plist_nodes::parse(bytes);
    }
};

}  // namespace

std::unique_ptr<device_backend::DeviceBackend> make_backend() { return std::make_unique<ImdBackend>(); }

}  // namespace device_imd

extern "C" __attribute__((visibility("default"))) device_backend::DeviceBackend* tarvisk_create_device_backend() {
    return device_imd::make_backend().release();
}
