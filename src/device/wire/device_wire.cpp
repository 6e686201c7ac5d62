// The device library that speaks the phone's protocols itself: the usbmux
// service, lockdown with pairing and TLS, the installation proxy and AFC.
// It is the plug-in of systems where libimobiledevice is not at hand
// (Windows), and answers exactly as the libimobiledevice plug-in does.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <mutex>

#include "device/device_backend.h"
#include "device/lockdown/lockdown_errors.h"
#include "device/lockdown/plist_nodes.h"
#include "device/lockdown/product_names.h"
#include "device/lockdown/proxy_messages.h"
#include "device/lockdown/trust_question.h"
#include "device/wire/wire_afc.h"
#include "device/wire/wire_pairing.h"
#include "device/wire/wire_protocol.h"

namespace device_wire {
namespace {

using device_backend::BackendError;
using device_backend::BrowseOptions;
using device_backend::FailureKind;
using device_backend::Limits;
using device_backend::ProgressHandler;

constexpr std::uint16_t LOCKDOWN_PORT = 62078;
constexpr const char* LABEL = "tarvisk";
constexpr auto STATUS_POLL = Milliseconds(1000);

// The phone's refusal in an answer, if it refused (its "Error").
lockdown_errors::Outcome refusal_in(const Value& answer) {
    std::string error = text_of(answer, "Error");
    if (error.empty()) return std::nullopt;
    const auto known = lockdown_errors::named(error);
    return lockdown_errors::Refusal{known, std::move(error)};
}

std::string bytes_of(const Value& record, const char* key) {
    const Value* v = record.find(key);
    if (v && v->bytes()) return v->bytes()->data;
    if (v && v->string()) return *v->string();
    return {};
}

struct PairRecord {
    std::string host_id, system_buid, host_certificate, host_private_key;
    bool usable() const { return !host_id.empty() && !host_certificate.empty() && !host_private_key.empty(); }
};

std::optional<PairRecord> stored_pair_record(const std::string& serial) {
    const auto bytes = usbmux::read_pair_record(serial);
    if (!bytes) return std::nullopt;
    const auto record = plist_nodes::parse(*bytes);
    if (!record) return std::nullopt;
    PairRecord out{text_of(*record, "HostID"), text_of(*record, "SystemBUID"), bytes_of(*record, "HostCertificate"),
                   bytes_of(*record, "HostPrivateKey")};
    if (!out.usable()) return std::nullopt;
    return out;
}

class WireLockdown final : public device_backend::Lockdown {
public:
    WireLockdown(const std::string& serial, std::optional<double> pair_timeout, const Limits& limits)
        : serial_(serial), limits_(limits) {
        const auto phone = usbmux::find(serial);
        if (!phone) lockdown_errors::fail_not_attached(serial);
        phone_ = *phone;
        link_ = usbmux::connect(phone_.device_id, LOCKDOWN_PORT);
        link_->set_time_limit(limits_.quick);
        if (text_of(request("QueryType"), "Type") != "com.apple.mobile.lockdown")
            fail(FailureKind::Other, "the phone's lockdown service did not answer");
        if (pair_timeout) open_session(*pair_timeout);
    }
    ~WireLockdown() override { close(); }

    Value get_value(const std::optional<std::string>& domain, const std::optional<std::string>& key) override {
        Dict message;
        if (domain) message.emplace_back("Domain", *domain);
        if (key) message.emplace_back("Key", *key);
        const Value answer = checked("GetValue", std::move(message));
        const Value* value = answer.find("Value");
        return value ? *value : Value();
    }

    void close() override {
        if (!link_) return;
        try {
            request("Goodbye");
        } catch (const BackendError&) {
        }
        link_.reset();
    }

    // Connects to a service the phone started for this session.
    std::unique_ptr<Link> start_service(const char* name) {
        const Value answer = request("StartService", {{"Service", name}});
        if (const auto refused = refusal_in(answer)) lockdown_errors::fail_service(name, *refused);
        const auto port = number_of(answer, "Port");
        if (!port || *port == 0 || *port > 0xFFFF) fail(FailureKind::Other, std::string(name) + ": no port");
        auto link = usbmux::connect(phone_.device_id, static_cast<std::uint16_t>(*port));
        link->set_time_limit(limits_.quick);
        const Value* tls = answer.find("EnableServiceSSL");
        if (tls && tls->boolean().value_or(false)) link->start_tls(record_.host_certificate, record_.host_private_key);
        return link;
    }

    const std::string& serial() const { return serial_; }
    const Limits& limits() const { return limits_; }

private:
    Value request(const char* verb, Dict message = {}) {
        if (!link_) fail(FailureKind::Other, "lockdown client is closed");
        message.emplace_back("Label", LABEL);
        message.emplace_back("ProtocolVersion", "2");
        message.emplace_back("Request", verb);
        send_message(*link_, message);
        return receive_message(*link_);
    }
    // The answer, or the phone's error as the failure it stands for.
    Value checked(const char* verb, Dict message) {
        Value answer = request(verb, std::move(message));
        if (const auto refused = refusal_in(answer)) lockdown_errors::fail(verb, *refused);
        return answer;
    }

    // Pairs when needed, as the trust question asks (device/lockdown/trust_question.h).
    void open_session(double timeout_seconds) {
        const auto deadline = trust_question::deadline_after(timeout_seconds);
        auto record = stored_pair_record(serial_);
        const auto pair_anew = [&] { record = pair(deadline); };
        if (!record) pair_anew();
        Value answer;
        trust_question::open_session(
            deadline, "StartSession",
            [&] {
                record_ = *record;
                answer = request("StartSession", {{"HostID", record_.host_id}, {"SystemBUID", record_.system_buid}});
                return refusal_in(answer);
            },
            pair_anew);
        const Value* tls = answer.find("EnableSessionSSL");
        if (tls && tls->boolean().value_or(false)) link_->start_tls(record_.host_certificate, record_.host_private_key);
    }

    PairRecord pair(trust_question::Clock::time_point deadline) {
        const Value key = get_value(std::nullopt, std::string("DevicePublicKey"));
        const std::string public_key = key.bytes() ? key.bytes()->data : key.string() ? *key.string() : std::string();
        if (public_key.empty()) fail(FailureKind::PairingFatal, "the phone gave no public key");
        const PairMaterial made = make_pair_material(public_key);
        const std::string buid = usbmux::read_system_buid();
        const Dict record{{"DeviceCertificate", plist_value::Bytes{made.device_certificate}},
                          {"HostCertificate", plist_value::Bytes{made.host_certificate}},
                          {"RootCertificate", plist_value::Bytes{made.root_certificate}},
                          {"HostID", made.host_id},
                          {"SystemBUID", buid}};
        Value answer;
        trust_question::ask_until_answered(deadline, "Pair", [&] {
            answer = request("Pair", {{"PairRecord", record}, {"PairingOptions", Dict{{"ExtendedPairingErrors", true}}}});
            return refusal_in(answer);
        });
        save(made, buid, bytes_of(answer, "EscrowBag"));
        return PairRecord{made.host_id, buid, made.host_certificate, made.host_private_key};
    }

    void save(const PairMaterial& made, const std::string& buid, const std::string& escrow_bag) {
        Dict record{{"DeviceCertificate", plist_value::Bytes{made.device_certificate}},
                    {"HostCertificate", plist_value::Bytes{made.host_certificate}},
                    {"HostPrivateKey", plist_value::Bytes{made.host_private_key}},
                    {"RootCertificate", plist_value::Bytes{made.root_certificate}},
                    {"RootPrivateKey", plist_value::Bytes{made.root_private_key}},
                    {"HostID", made.host_id},
                    {"SystemBUID", buid}};
        if (!escrow_bag.empty()) record.emplace_back("EscrowBag", plist_value::Bytes{escrow_bag});
        usbmux::save_pair_record(serial_, phone_.device_id, plist_nodes::to_xml(record));
    }

    std::string serial_;
    Limits limits_;
    AttachedPhone phone_;
    std::unique_ptr<Link> link_;
    PairRecord record_;
};

using proxy_messages::CommandStatus;

class WireProxy final : public device_backend::InstallationProxy {
public:
    explicit WireProxy(WireLockdown& lockdown) : lockdown_(lockdown) {}
    void install(const std::string& package_path, const ProgressHandler& progress) override;
    Value browse(const BrowseOptions& options) override;
    void uninstall(const std::string& bundle_id) override;
    void close() override {}

private:
    void run_command(const Value& command, Milliseconds silence, const ProgressHandler& progress,
                     CommandStatus& status);
    [[noreturn]] void fail_lost(const std::string& text) const {
        bool attached = false;
        try {
            attached = usbmux::find(lockdown_.serial()).has_value();
        } catch (const BackendError&) {
        }
        if (!attached) lockdown_errors::fail_disconnected();
        fail(FailureKind::Other, text);
    }

    WireLockdown& lockdown_;
};

// One connection per command: sends it and reads its status messages until
// Complete or an error; percentages are reported on this thread. The phone
// may take minutes over a step, but one that says nothing for `silence`
// while it stays attached is stuck, as phones are that stop at 90% and
// never say Complete (libimobiledevice/ideviceinstaller#134, #119):
// libimobiledevice's own status loop would wait on it for ever
// (installation_proxy.c, instproxy_receive_status_loop, 1 s polls with no end).
void WireProxy::run_command(const Value& command, Milliseconds silence, const ProgressHandler& progress,
                            CommandStatus& status) {
    auto link = lockdown_.start_service("com.apple.mobile.installation_proxy");
    try {
        send_message(*link, command);
    } catch (const BackendError&) {
        fail_lost("installation_proxy: the command could not be sent");
    }
    const std::string verb = text_of(command, "Command");
    auto heard = std::chrono::steady_clock::now();
    for (;;) {
        Value message;
        try {
            const auto quiet = std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now() - heard);
            if (!link->readable(std::clamp(silence - quiet, Milliseconds(0), STATUS_POLL))) {
                // Still working, as long as the phone is still there, and not for ever.
                if (!usbmux::find(lockdown_.serial())) fail_lost("installation_proxy: no answer");
                if (std::chrono::steady_clock::now() - heard >= silence)
                    fail(FailureKind::Silent, "installation_proxy: the phone said nothing of " + verb + " for " +
                                                  std::to_string((silence.count() + 999) / 1000) + " s");
                continue;
            }
            message = receive_message(*link);
            heard = std::chrono::steady_clock::now();
        } catch (const BackendError& e) {
            if (e.kind() == FailureKind::NoDevice || e.kind() == FailureKind::Silent) throw;
            fail_lost(std::string("installation_proxy: ") + e.what());
        }
        status.take(message);
        if (status.percent && progress) progress(*status.percent);
        if (status.error) fail(FailureKind::InstallFailed, *status.error);
        if (status.complete) return;
    }
}

void WireProxy::install(const std::string& package_path, const ProgressHandler& progress) {
    const auto remote = proxy_messages::staging_name(package_path);
    {
        auto afc = lockdown_.start_service("com.apple.afc");
        // Each piece's answer: the upload lives while they come, however long it takes in all.
        afc->set_time_limit(lockdown_.limits().before_upload);
        upload_package(*afc, package_path, remote);
    }
    CommandStatus status;
    run_command(proxy_messages::install_command(remote, proxy_messages::package_sidecars(package_path)),
                lockdown_.limits().between_reports, progress, status);
}

Value WireProxy::browse(const BrowseOptions& options) {
    proxy_messages::BrowseCollector collected(options.max_records);
    CommandStatus status;
    status.on_list = [&](const Value& page) { collected.take_page(page); };
    run_command(proxy_messages::browse_command(options), lockdown_.limits().list, {}, status);
    return std::move(collected).result();
}

void WireProxy::uninstall(const std::string& bundle_id) {
    CommandStatus status;
    run_command(proxy_messages::uninstall_command(bundle_id), lockdown_.limits().uninstall, {}, status);
}

// The springboard service: one question per app on one connection. An
// answer past the limit is not read; the connection goes with it, and the
// next app gets a new one.
device_backend::IconAnswers read_icons(WireLockdown& lockdown, const std::vector<std::string>& bundle_ids,
                                       std::size_t max_bytes) {
    device_backend::IconAnswers out;
    auto& icons = out.icons;
    std::unique_ptr<Link> link;
    const auto limit =
        static_cast<std::uint32_t>(std::min<std::size_t>(max_bytes + proxy_messages::ICON_ANSWER_OVERHEAD, MAX_MESSAGE_BYTES));
    for (const auto& bundle : bundle_ids) {
        if (!link) {
            link = lockdown.start_service("com.apple.springboardservices");
            link->set_time_limit(Milliseconds(proxy_messages::ICON_ANSWER_MS));
        }
        std::optional<Value> answer;
        try {
            send_message(*link, proxy_messages::icon_question(bundle));
            answer = receive_message_within(*link, limit);
        } catch (const BackendError&) {
            if (!usbmux::find(lockdown.serial())) lockdown_errors::fail_disconnected();
            // A phone that stops answering would cost the time limit once per app: the rest wait for another read.
            break;
        }
        ++out.answered;
        if (!answer) {
            link.reset();
            continue;
        }
        if (auto png = proxy_messages::icon_in(*answer, max_bytes)) icons[bundle] = std::move(*png);
    }
    return out;
}

class WireBackend final : public device_backend::DeviceBackend {
public:
    std::vector<device_backend::UsbmuxDevice> list_devices() override {
        std::vector<device_backend::UsbmuxDevice> out;
        for (const auto& phone : usbmux::list()) out.push_back({phone.serial, phone.usb ? "USB" : "Network"});
        return out;
    }
    std::unique_ptr<device_backend::Lockdown> open_lockdown(const std::string& serial, const std::string&,
                                                            std::optional<double> pair_timeout) override {
        std::lock_guard lock(limits_mutex_);
        return std::make_unique<WireLockdown>(serial, pair_timeout, limits_);
    }
    std::unique_ptr<device_backend::InstallationProxy> installation_proxy(device_backend::Lockdown& lockdown) override {
        return std::make_unique<WireProxy>(static_cast<WireLockdown&>(lockdown));
    }
    device_backend::IconAnswers app_icons(device_backend::Lockdown& lockdown, const std::vector<std::string>& bundle_ids,
                                          std::size_t max_bytes) override {
        return read_icons(static_cast<WireLockdown&>(lockdown), bundle_ids, max_bytes);
    }
    std::vector<std::pair<std::string, std::string>> product_names() const override {
        return product_names::table();
    }
    std::optional<Value> parse_property_list(const std::string& bytes) const override {
        return plist_nodes::parse(bytes);
    }
    void set_limits(const Limits& limits) override {
        std::lock_guard lock(limits_mutex_);
        limits_ = limits;
    }

private:
    std::mutex limits_mutex_;
    Limits limits_;
};

}  // namespace
}  // namespace device_wire

extern "C"
#if defined(_WIN32)
    __declspec(dllexport)
#else
    __attribute__((visibility("default")))
#endif
    device_backend::DeviceBackend* tarvisk_create_device_backend() {
    return new device_wire::WireBackend();
}
