// Lockdown of a simulated iPhone: values (more of them inside a session),
// pairing with the computer's certificates and the trust question, the
// record of a computer trusted since before the run, sessions that turn to
// TLS as on a real phone, and the services it starts.
#include <cstdlib>

#include "sim_phone.h"

namespace sim {
namespace {

plist_t default_domain(const Phone& p, bool session) {
    plist_t d = plist_new_dict();
    auto str = [&](const char* k, const std::string& v) { plist_dict_set_item(d, k, plist_new_string(v.c_str())); };
    str("DeviceName", p.spec.name);
    str("ProductType", p.spec.product_type);
    str("ProductVersion", p.spec.ios);
    str("UniqueDeviceID", p.spec.udid);
    str("DeviceClass", "iPhone");
    str("BuildVersion", "22B83");
    plist_dict_set_item(d, "DevicePublicKey",
                        plist_new_data(server.public_key_pem.data(), server.public_key_pem.size()));
    if (session) {
        str("SerialNumber", "SIM" + p.spec.udid.substr(0, std::min<std::size_t>(8, p.spec.udid.size())));
        str("WiFiAddress", "aa:bb:cc:00:11:22");
        str("CPUArchitecture", "arm64e");
        str("ActivationState", "Activated");
        plist_dict_set_item(d, "PasswordProtected", plist_new_bool(p.spec.passcode_locked));
    }
    return d;
}

void answer_get_value(Phone& phone, bool session, const Plist& request, Plist& reply) {
    const std::string domain = request.string_of("Domain");
    const std::string key = request.string_of("Key");
    if (!domain.empty()) reply.set_string("Domain", domain);
    if (!key.empty()) reply.set_string("Key", key);
    Plist values;
    if (domain.empty()) {
        values = Plist(default_domain(phone, session));
    } else {
        if (!session || !phone.spec.domains.contains(domain)) {
            reply.set_string("Error", session ? "MissingValue" : "GetProhibited");
            return;
        }
        values = Plist(json_to_plist(phone.spec.domains[domain]));
    }
    if (key.empty()) {
        reply.set("Value", values.release());
        return;
    }
    plist_t v = plist_dict_get_item(values.get(), key.c_str());
    if (!v) {
        reply.set_string("Error", "MissingValue");
        return;
    }
    reply.set("Value", plist_copy(v));
}

// Returns the error of a Pair request, or empty for success.
std::string answer_pair(Phone& phone, const Plist& request) {
    std::lock_guard lock(phone.mutex);
    if (phone.spec.passcode_locked) return "PasswordProtected";
    const auto& trust = phone.spec.trust;
    if (trust == "deny") return "UserDeniedPairing";
    if (trust == "pending_forever") return "PairingDialogResponsePending";
    if (trust == "pending") {
        if (!phone.pending_since) phone.pending_since = Clock::now();
        if (Clock::now() - *phone.pending_since < std::chrono::duration<double>(phone.spec.pending_seconds))
            return "PairingDialogResponsePending";
    }
    if (plist_t record = request.item("PairRecord")) {
        const std::string host = string_value(plist_dict_get_item(record, "HostID"));
        phone.trusted_hosts.insert(host);
        // The computer made the phone's certificate over its public key: the phone shows it in TLS.
        plist_t certificate = plist_dict_get_item(record, "DeviceCertificate");
        if (certificate && plist_get_node_type(certificate) == PLIST_DATA) {
            char* bytes = nullptr;
            uint64_t length = 0;
            plist_get_data_val(certificate, &bytes, &length);
            phone.device_certificates[host] = std::string(bytes, length);
            std::free(bytes);
        }
    }
    return {};
}

bool host_trusted(Phone& phone, const std::string& host_id) {
    std::lock_guard lock(phone.mutex);
    if (phone.spec.trust == "invalid_host") return false;
    // Trust forgotten ("Reset Location & Privacy", a restore): only a computer paired since then is known.
    if (phone.spec.trust == "reset") return phone.trusted_hosts.count(host_id) > 0;
    return phone.spec.paired || phone.trusted_hosts.count(host_id) > 0;
}

// The certificate this phone shows in TLS to `host`: the one the computer
// made when it paired, else (a computer trusted by the scenario that brings
// its own record) one made now over the phone's key.
std::string device_certificate_for(Phone& phone, const std::string& host) {
    std::lock_guard lock(phone.mutex);
    auto& certificate = phone.device_certificates[host];
    if (certificate.empty()) certificate = make_pair_certificates(*server.device_key).device_certificate;
    return certificate;
}

}  // namespace

void serve_lockdown(int fd, Phone& phone) {
    bool session = false;
    Link link(fd);
    for (;;) {
        Plist request = read_framed(link);
        bool begin_tls = false, end_tls = false;
        if (!request) return;
        const std::string verb = request.string_of("Request");
        log_request("lockdown " + phone.spec.udid + " " + verb + " " + request.string_of("Key") +
                    request.string_of("Service"));
        auto reply = Plist::dict();
        reply.set_string("Request", verb);
        if (verb == "QueryType") {
            reply.set_string("Type", phone.spec.lockdown_type);
        } else if (verb == "GetValue") {
            answer_get_value(phone, session, request, reply);
        } else if (verb == "Pair") {
            const auto error = answer_pair(phone, request);
            if (error.empty()) {
                const char bag[] = "sim-escrow-bag";
                reply.set("EscrowBag", plist_new_data(bag, sizeof bag - 1));
            } else {
                reply.set_string("Error", error);
            }
        } else if (verb == "ValidatePair") {
            plist_t record = request.item("PairRecord");
            const auto host = record ? string_value(plist_dict_get_item(record, "HostID")) : std::string();
            if (!host_trusted(phone, host)) reply.set_string("Error", "InvalidHostID");
        } else if (verb == "StartSession") {
            if (!host_trusted(phone, request.string_of("HostID"))) {
                reply.set_string("Error", "InvalidHostID");
            } else {
                session = true;
                reply.set_string("SessionID", phone.spec.session_id.empty() ? "SIM-SESSION-" + phone.spec.udid
                                                                           : phone.spec.session_id);
                begin_tls = phone.spec.session_tls && !link.secure();
                reply.set_bool("EnableSessionSSL", begin_tls || link.secure());
            }
        } else if (verb == "StopSession") {
            session = false;
            end_tls = link.secure();
        } else if (verb == "StartService") {
            const std::string service = request.string_of("Service");
            reply.set_string("Service", service);
            if (!session) {
                reply.set_string("Error", "NoRunningSession");
            } else if (!phone.spec.locked_since_restart.empty()) {
                // Not unlocked since it restarted: lockdown logs "Escrow unlock unavailable because user has
                // not unlocked device since boot" and answers MissingValue (libimobiledevice#1078) or, on
                // other phones, EscrowLocked (libimobiledevice#213).
                reply.set_string("Error", phone.spec.locked_since_restart);
            } else if (service == "com.apple.mobile.installation_proxy") {
                reply.set_uint("Port", INSTPROXY_PORT);
                reply.set_bool("EnableServiceSSL", false);
            } else if (service == "com.apple.afc") {
                reply.set_uint("Port", AFC_PORT);
                reply.set_bool("EnableServiceSSL", false);
            } else if (service == "com.apple.springboardservices") {
                reply.set_uint("Port", SPRINGBOARD_PORT);
                reply.set_bool("EnableServiceSSL", false);
            } else if (service == "com.apple.streaming_zip_conduit") {
                reply.set_uint("Port", ZIP_CONDUIT_PORT);
                reply.set_bool("EnableServiceSSL", false);
            } else {
                reply.set_string("Error", "InvalidService");
            }
        } else if (verb == "Goodbye") {
            reply.set_string("Result", "Success");
            send_framed(link, reply);
            return;
        } else {
            reply.set_string("Error", "InvalidRequest");
        }
        if (!send_framed(link, reply)) return;
        // The answer goes in the clear; what follows is TLS, as on a real phone.
        if (begin_tls) {
            const bool started = link.start_tls(device_certificate_for(phone, request.string_of("HostID")), *server.device_key);
            log_request("lockdown " + phone.spec.udid + (started ? " TLS " + link.tls_version() : " TLS failed"));
            if (!started) return;
        }
        if (end_tls) link.stop_tls();
    }
}

// The record of a computer the phone has trusted since before this run:
// real certificates and keys as pairing makes them.
std::string paired_record(Phone& phone) {
    const std::string host = "SIM-HOST-" + phone.spec.udid;
    const PairCertificates made = make_pair_certificates(*server.device_key);
    phone.device_certificates[host] = made.device_certificate;
    auto data = [](const std::string& pem) { return plist_new_data(pem.data(), pem.size()); };
    auto r = Plist::dict();
    r.set_string("HostID", host);
    r.set_string("SystemBUID", BUID);
    r.set("DeviceCertificate", data(made.device_certificate));
    r.set("HostCertificate", data(made.host_certificate));
    r.set("HostPrivateKey", data(made.host_private_key));
    r.set("RootCertificate", data(made.root_certificate));
    r.set("RootPrivateKey", data(made.root_private_key));
    const char bag[] = "sim-escrow-bag";
    r.set("EscrowBag", plist_new_data(bag, sizeof bag - 1));
    r.set_string("WiFiMACAddress", "aa:bb:cc:00:11:22");
    return r.to_xml();
}

}  // namespace sim
