#include "device/host/host_backend.h"

// The helper is POSIX only: Windows loads its device plug-in in-process.
#if !defined(_WIN32)


#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "device/host/host_messages.h"
#include "device/host/host_process.h"

namespace device_host {
namespace {

using device_backend::BackendError;
using device_backend::FailureKind;
using plist_value::Array;
using plist_value::Dict;
using plist_value::Value;

// Helpers kept waiting between requests.
constexpr std::size_t MAX_IDLE = 2;

std::string usbmux_address() {
    const char* set = std::getenv("USBMUXD_SOCKET_ADDRESS");
    return set ? set : "";
}

class Pool {
public:
    const Limits limits;

    Pool(std::string executable, Limits limits) : limits(limits), executable_(std::move(executable)) {}

    std::unique_ptr<HostProcess> take() {
        {
            std::lock_guard lock(mutex_);
            // A helper reads the usbmux address once, from the environment it
            // was started with: one started under another address is not reused.
            // One that died while it waited is no one's failure: it is left.
            const std::string address = usbmux_address();
            while (!idle_.empty()) {
                auto helper = std::move(idle_.back());
                idle_.pop_back();
                if (!helper->gone() && helper->started_under() == address) return helper;
            }
        }
        return std::make_unique<HostProcess>(executable_);
    }

    // The first request of a helper just taken. One that went in the instant
    // between its check and the request never had it: a fresh one takes it.
    Value first_call(std::unique_ptr<HostProcess>& helper, const Value& request, Patience patience) {
        try {
            return helper->call(request, patience);
        } catch (const NotDelivered&) {
            helper = std::make_unique<HostProcess>(executable_);
            return helper->call(request, patience);
        } catch (const device_backend::BackendError& error) {
            // Killed while it waited, it may still take the request into its
            // pipe before it is gone, and end without a word: that is no
            // answer to this request either, so a fresh helper takes it once.
            if (error.kind() != device_backend::FailureKind::HelperEnded) throw;
            helper = std::make_unique<HostProcess>(executable_);
            return helper->call(request, patience);
        }
    }

    void give_back(std::unique_ptr<HostProcess> helper) {
        if (!helper || !helper->alive()) return;
        std::lock_guard lock(mutex_);
        if (idle_.size() < MAX_IDLE) idle_.push_back(std::move(helper));
        // otherwise it ends here, outside nothing
    }

private:
    std::string executable_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<HostProcess>> idle_;
};

// One helper for one request, back to the pool after it.
Value call_once(Pool& pool, const Value& request, Patience patience) {
    auto helper = pool.take();
    auto result = pool.first_call(helper, request, patience);
    pool.give_back(std::move(helper));
    return result;
}

Patience quick(const Pool& pool) { return {pool.limits.quick}; }

// A connection's helper, shared by its lockdown and its installation proxy;
// back to the pool when both are gone.
struct Session {
    Session(std::shared_ptr<Pool> p, std::unique_ptr<HostProcess> h) : pool(std::move(p)), helper(std::move(h)) {}
    ~Session() { pool->give_back(std::move(helper)); }
    std::shared_ptr<Pool> pool;
    std::unique_ptr<HostProcess> helper;
};

class HostLockdown final : public device_backend::Lockdown {
public:
    explicit HostLockdown(std::shared_ptr<Session> session) : session_(std::move(session)) {}
    ~HostLockdown() override {
        try {
            close();
        } catch (...) {
        }
    }

    Value get_value(const std::optional<std::string>& domain, const std::optional<std::string>& key) override {
        Dict request{{"op", std::string(op::GET_VALUE)}};
        if (domain) request.emplace_back("domain", *domain);
        if (key) request.emplace_back("key", *key);
        return session_->helper->call(request, quick(*session_->pool));
    }
    void close() override {
        if (closed_) return;
        closed_ = true;
        if (session_->helper->alive())
            session_->helper->call(Dict{{"op", std::string(op::CLOSE_LOCKDOWN)}}, quick(*session_->pool));
    }
    const std::shared_ptr<Session>& session() const { return session_; }

private:
    std::shared_ptr<Session> session_;
    bool closed_ = false;
};

class HostProxy final : public device_backend::InstallationProxy {
public:
    explicit HostProxy(std::shared_ptr<Session> session) : session_(std::move(session)) {}

    void install(const std::string& package_path, const device_backend::ProgressHandler& progress) override {
        const Limits& limits = session_->pool->limits;
        std::error_code ec;
        const auto size = std::filesystem::file_size(std::filesystem::path(package_path), ec);
        const auto upload = std::chrono::milliseconds(
            ec ? 0 : static_cast<std::int64_t>(size / std::max<std::uint64_t>(1, limits.slowest_upload_bytes_per_second / 1000)));
        session_->helper->call(Dict{{"op", std::string(op::INSTALL)}, {"path", package_path}},
                               {limits.before_upload + upload, limits.between_reports}, progress);
    }
    Value browse(const device_backend::BrowseOptions& options) override {
        Dict request{{"op", std::string(op::BROWSE)},
                     {"application_type", options.application_type},
                     {"calculate_sizes", options.calculate_sizes},
                     {"show_placeholders", options.show_placeholders},
                     {"max_records", static_cast<std::uint64_t>(options.max_records)}};
        if (options.return_attributes) {
            Array names(options.return_attributes->begin(), options.return_attributes->end());
            request.emplace_back("return_attributes", std::move(names));
        }
        return session_->helper->call(request, {session_->pool->limits.list});
    }
    void uninstall(const std::string& bundle_id) override {
        session_->helper->call(Dict{{"op", std::string(op::UNINSTALL)}, {"bundle_id", bundle_id}},
                               {session_->pool->limits.uninstall});
    }
    void close() override {
        if (session_->helper->alive())
            session_->helper->call(Dict{{"op", std::string(op::CLOSE_PROXY)}}, quick(*session_->pool));
    }

private:
    std::shared_ptr<Session> session_;
};

class HostBackend final : public device_backend::DeviceBackend {
public:
    HostBackend(std::string executable, Limits limits)
        : pool_(std::make_shared<Pool>(std::move(executable), limits)) {}

    std::vector<device_backend::UsbmuxDevice> list_devices() override {
        const Value answer = call_once(*pool_, Dict{{"op", std::string(op::LIST)}}, quick(*pool_));
        std::vector<device_backend::UsbmuxDevice> phones;
        if (const auto* items = answer.array())
            for (const auto& item : *items)
                phones.push_back({text_at(item, "serial"), text_at(item, "connection_type")});
        return phones;
    }

    std::unique_ptr<device_backend::Lockdown> open_lockdown(const std::string& serial,
                                                            const std::string& connection_type,
                                                            std::optional<double> pair_timeout_seconds) override {
        auto session = std::make_shared<Session>(pool_, pool_->take());
        Dict request{{"op", std::string(op::OPEN)}, {"serial", serial}, {"connection_type", connection_type}};
        Patience patience = quick(*pool_);
        if (pair_timeout_seconds) {
            request.emplace_back("pair_timeout", *pair_timeout_seconds);
            patience.answer = pool_->limits.beyond_pairing +
                              std::chrono::ceil<std::chrono::milliseconds>(
                                  std::chrono::duration<double>(std::clamp(*pair_timeout_seconds, 0.0, 86400.0)));
        }
        pool_->first_call(session->helper, request, patience);
        return std::make_unique<HostLockdown>(std::move(session));
    }

    std::unique_ptr<device_backend::InstallationProxy> installation_proxy(device_backend::Lockdown& lockdown) override {
        auto* ours = dynamic_cast<HostLockdown*>(&lockdown);
        if (!ours) throw BackendError(FailureKind::InvalidArgument, "a lockdown of another backend");
        return std::make_unique<HostProxy>(ours->session());
    }

    device_backend::IconAnswers app_icons(device_backend::Lockdown& lockdown, const std::vector<std::string>& bundle_ids,
                                          std::size_t max_bytes) override {
        auto* ours = dynamic_cast<HostLockdown*>(&lockdown);
        if (!ours) throw BackendError(FailureKind::InvalidArgument, "a lockdown of another backend");
        Array bundles(bundle_ids.begin(), bundle_ids.end());
        const Value answer = ours->session()->helper->call(Dict{{"op", std::string(op::ICONS)},
                                                                {"bundle_ids", std::move(bundles)},
                                                                {"max_bytes", static_cast<std::int64_t>(max_bytes)}},
                                                           {pool_->limits.list});
        // The helper holds what the phone sent: its answer is held to the same limit.
        device_backend::IconAnswers out;
        if (const Value* entries = answer.find("icons"); entries && entries->dict())
            for (const auto& [bundle, png] : *entries->dict())
                if (png.bytes() && !png.bytes()->data.empty() && png.bytes()->data.size() <= max_bytes)
                    out.icons[bundle] = png.bytes()->data;
        const auto answered = number_at(answer, "answered").value_or(0);
        out.answered = static_cast<std::size_t>(std::clamp<std::int64_t>(answered, 0, static_cast<std::int64_t>(bundle_ids.size())));
        return out;
    }

    std::vector<std::pair<std::string, std::string>> product_names() const override {
        std::lock_guard lock(names_mutex_);
        if (!names_) {
            const Value answer = call_once(*pool_, Dict{{"op", std::string(op::PRODUCT_NAMES)}}, quick(*pool_));
            names_.emplace();
            if (const auto* items = answer.array())
                for (const auto& item : *items)
                    if (const auto* pair = item.array(); pair && pair->size() == 2 && (*pair)[0].string() &&
                                                         (*pair)[1].string())
                        names_->emplace_back(*(*pair)[0].string(), *(*pair)[1].string());
        }
        return *names_;
    }

    std::optional<Value> parse_property_list(const std::string& bytes) const override {
        const Value answer =
            call_once(*pool_, Dict{{"op", std::string(op::PARSE)}, {"bytes", plist_value::Bytes{bytes}}}, quick(*pool_));
        if (const auto* value = answer.find("value")) return *value;
        return std::nullopt;
    }

private:
    std::shared_ptr<Pool> pool_;
    mutable std::mutex names_mutex_;
    mutable std::optional<std::vector<std::pair<std::string, std::string>>> names_;
};

}  // namespace

std::shared_ptr<device_backend::DeviceBackend> make_backend(const std::string& executable, Limits limits) {
    return std::make_shared<HostBackend>(executable, limits);
}

std::optional<std::string> check(device_backend::DeviceBackend& backend) {
    try {
        backend.product_names();
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

}  // namespace device_host

#endif  // !_WIN32
