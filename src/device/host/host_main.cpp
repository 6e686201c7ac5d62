// The device helper: the libimobiledevice backend in a process of its own.
// The library ends its process on some texts a phone sends (an assertion on
// a U+0000 inside a string), so its work runs here, where such a phone
// costs one operation and a fresh helper serves the next one.
//
// It reads requests from standard input and answers on standard output, one
// operation at a time, and ends when the program closes its input or goes
// away: a watcher sees the input's other end close even while an operation
// is still running on the phone.

// The helper is POSIX only: Windows loads its device plug-in in-process.
#if !defined(_WIN32)

#include <algorithm>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <thread>

#include "core/heap.h"
#include "device/device_backend.h"
#include "device/host/host_messages.h"

extern "C" device_backend::DeviceBackend* tarvisk_create_device_backend();

namespace {

using device_backend::BackendError;
using device_backend::FailureKind;
using plist_value::Array;
using plist_value::Dict;
using plist_value::Value;
namespace host = device_host;

// Ends the helper at once when the program's end of its input closes,
// whatever operation is under way; told to stop, it ends itself.
class LeavingWatch {
public:
    LeavingWatch() {
        if (::pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
        thread_ = std::thread([this] {
            pollfd watched[2] = {{STDIN_FILENO, 0, 0}, {stop_[0], POLLIN, 0}};
            for (;;) {
                if (::poll(watched, stop_[0] < 0 ? 1 : 2, -1) <= 0) continue;
                if (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) ::_exit(0);
                if (watched[1].revents) return;
            }
        });
    }
    ~LeavingWatch() {
        if (stop_[1] >= 0) {
            [[maybe_unused]] auto wrote = ::write(stop_[1], "x", 1);
            thread_.join();
        } else {
            ::_exit(0);  // no way to wake it: leave with it
        }
    }

private:
    int stop_[2];
    std::thread thread_;
};

std::optional<std::string> optional_text(const Value& request, std::string_view key) {
    const Value* v = request.find(key);
    if (!v || !v->string()) return std::nullopt;
    return *v->string();
}

class Server {
public:
    Server() : backend_(tarvisk_create_device_backend()) {}

    // The answer to one request; progress goes out before it.
    Value answer(const Value& request) {
        const std::string op = host::text_at(request, "op");
        if (op == host::op::LIST) {
            Array phones;
            for (const auto& phone : backend_->list_devices())
                phones.push_back(Dict{{"serial", phone.serial}, {"connection_type", phone.connection_type}});
            return phones;
        }
        if (op == host::op::OPEN) {
            end_session();
            std::optional<double> timeout;
            if (const Value* t = request.find("pair_timeout"); t && std::holds_alternative<double>(t->data))
                timeout = std::get<double>(t->data);
            lockdown_ = backend_->open_lockdown(host::text_at(request, "serial"),
                                                host::text_at(request, "connection_type"), timeout);
            return {};
        }
        if (op == host::op::GET_VALUE) return opened().get_value(optional_text(request, "domain"), optional_text(request, "key"));
        if (op == host::op::CLOSE_LOCKDOWN) {
            end_session();
            return {};
        }
        if (op == host::op::INSTALL) {
            proxy().install(host::text_at(request, "path"), [](const Value& percent) {
                if (!host::write_frame(STDOUT_FILENO, Dict{{"progress", percent}})) ::_exit(0);
            });
            return {};
        }
        if (op == host::op::BROWSE) return proxy().browse(browse_options(request));
        if (op == host::op::UNINSTALL) {
            proxy().uninstall(host::text_at(request, "bundle_id"));
            return {};
        }
        if (op == host::op::CLOSE_PROXY) {
            if (proxy_) proxy_->close();
            proxy_.reset();
            return {};
        }
        if (op == host::op::PRODUCT_NAMES) {
            Array names;
            for (const auto& [type, name] : backend_->product_names()) names.push_back(Array{type, name});
            return names;
        }
        if (op == host::op::PARSE) {
            const Value* bytes = request.find("bytes");
            if (!bytes || !bytes->bytes()) return {};
            auto parsed = backend_->parse_property_list(bytes->bytes()->data);
            return parsed ? Dict{{"value", std::move(*parsed)}} : Value{};
        }
        if (op == host::op::ICONS) {
            std::vector<std::string> bundles;
            if (const Value* list = request.find("bundle_ids"); list && list->array())
                for (const auto& b : *list->array())
                    if (b.string()) bundles.push_back(*b.string());
            const auto max_bytes = static_cast<std::size_t>(std::max<std::int64_t>(0, host::number_at(request, "max_bytes").value_or(0)));
            auto answers = backend_->app_icons(opened(), bundles, max_bytes);
            Dict icons;
            for (auto& [bundle, png] : answers.icons) icons.emplace_back(bundle, plist_value::Bytes{std::move(png)});
            return Dict{{"icons", std::move(icons)}, {"answered", static_cast<std::int64_t>(answers.answered)}};
        }
        throw BackendError(FailureKind::InvalidArgument, "unknown request " + op);
    }

private:
    static device_backend::BrowseOptions browse_options(const Value& request) {
        device_backend::BrowseOptions options;
        options.application_type = host::text_at(request, "application_type");
        if (const Value* v = request.find("calculate_sizes")) options.calculate_sizes = v->boolean().value_or(false);
        if (const Value* v = request.find("show_placeholders")) options.show_placeholders = v->boolean().value_or(false);
        if (const Value* v = request.find("return_attributes"); v && v->array()) {
            options.return_attributes.emplace();
            for (const auto& a : *v->array())
                if (a.string()) options.return_attributes->push_back(*a.string());
        }
        options.max_records = static_cast<std::size_t>(std::max<std::int64_t>(0, host::number_at(request, "max_records").value_or(0)));
        return options;
    }

    device_backend::Lockdown& opened() {
        if (!lockdown_) throw BackendError(FailureKind::Other, "lockdown is not open");
        return *lockdown_;
    }
    device_backend::InstallationProxy& proxy() {
        if (!proxy_) proxy_ = backend_->installation_proxy(opened());
        return *proxy_;
    }
    void end_session() {
        proxy_.reset();
        if (lockdown_) {
            try {
                lockdown_->close();
            } catch (...) {
            }
        }
        lockdown_.reset();
    }

    std::unique_ptr<device_backend::DeviceBackend> backend_;
    std::unique_ptr<device_backend::Lockdown> lockdown_;
    std::unique_ptr<device_backend::InstallationProxy> proxy_;
};

}  // namespace

int main() {
    // A waiting helper keeps none of the last answer's pages (a batch of pictures runs to megabytes).
    heap::return_large_blocks_when_freed();
    // A write to a program that went away ends the helper quietly.
    std::signal(SIGPIPE, SIG_DFL);
    const LeavingWatch watch;
    Server server;
    Value request;
    while (host::read_frame(STDIN_FILENO, request)) {
        Value reply;
        try {
            reply = Dict{{"result", server.answer(request)}};
        } catch (const BackendError& e) {
            reply = Dict{{"failure", static_cast<std::int64_t>(e.kind())}, {"text", std::string(e.what())}};
        } catch (const std::exception& e) {
            reply = Dict{{"failure", static_cast<std::int64_t>(FailureKind::Other)}, {"text", std::string(e.what())}};
        }
        if (!host::write_frame(STDOUT_FILENO, reply)) return 0;
    }
    return 0;
}

#endif  // !_WIN32
