// The refusals of real phones, as their installation proxy sends them: the
// error's name, its description and the reason's code as ErrorDetail. The
// texts are what users of other tools pasted from real phones; ideviceinstaller
// prints ErrorDetail as "with code 0x…", which is how the codes are known.
#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "sim_scenario.h"

namespace sim {
namespace {

// Where installd unpacks a package, as every such description names it.
const std::string STAGED = "/var/installd/Library/Caches/com.apple.mobile.installd.staging/temp.QCxqFV/extracted/";

std::string signature_check(const std::string& app, const std::string& reason) {
    return "Failed to verify code signature of " + STAGED + app + " : " + reason;
}

std::vector<std::uint32_t> version_parts(const std::string& text) {
    std::vector<std::uint32_t> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, '.');) {
        if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos) return {};
        parts.push_back(static_cast<std::uint32_t>(std::stoul(part)));
    }
    return parts;
}

}  // namespace

Refusal known_refusal(const std::string& name) {
    static const std::map<std::string, Refusal> known = {
        // nab138/iloader#748
        {"profile_missing",
         {"ApplicationVerificationFailed",
          signature_check("SideStore.app", "0xe8008015 (A valid provisioning profile for this executable was not found.)"),
          0xe8008015}},
        // nab138/iloader#365 (#196 the same); its code from akemin-dayo/AppSync#81
        {"free_app_limit",
         {"ApplicationVerificationFailed",
          "This device has reached the maximum number of installed apps using a free developer profile: {(\n"
          "    \"5RLY894ZJR.com.stik.stikdebug.5RLY894ZJR\",\n"
          "    \"5RLY894ZJR.com.SideStore.SideStore.5RLY894ZJR\",\n"
          "    \"5RLY894ZJR.xyz.cypwn.sm64ios-60fps.5RLY894ZJR\"\n"
          ")}",
          0xe8008021}},
        // the older words for the same code (ionic-team/native-run#210)
        {"free_app_limit_old",
         {"ApplicationVerificationFailed",
          signature_check("Payload/App.app",
                          "0xe8008021 (The maximum number of apps for free development profiles has been reached.)"),
          0xe8008021}},
        // pinauten/Fugu15#74
        {"identity_revoked",
         {"ApplicationVerificationFailed",
          signature_check("Payload/Fugu15.app", "0xe8008018 (The identity used to sign the executable is no longer valid.)"),
          0xe8008018}},
        // Lrdsnow/purepkg#11
        {"no_signature",
         {"ApplicationVerificationFailed", signature_check("Payload/PurePKG.app", "0xe800801c (No code signature found.)"),
          0xe800801c}},
        // LiveContainer/LiveContainer#449
        {"bad_entitlements",
         {"ApplicationVerificationFailed",
          signature_check("Payload/App.app", "0xe8008016 (The executable was signed with invalid entitlements.)"),
          0xe8008016}},
        // dotnet/xharness#424; no code is known for it
        {"mismatched_identifier",
         {"MismatchedApplicationIdentifierEntitlement",
          "Upgrade's application-identifier entitlement string (U76R6NG7ZK.net.dot.*) does not match installed "
          "application's application-identifier string (U76R6NG7ZK.net.dot.HelloiOS); rejecting upgrade.",
          0}},
    };
    const auto it = known.find(name);
    if (it == known.end()) throw std::runtime_error("no known refusal " + name);
    return it->second;
}

// installd's words (opa334/TrollStore#255, an ideviceinstaller paste), with
// no code: ideviceinstaller showed "with code 0x00000000".
std::optional<Refusal> os_refusal(const std::string& ios, const std::string& minimum) {
    auto have = version_parts(ios), need = version_parts(minimum);
    if (have.empty() || need.empty()) return std::nullopt;
    const std::size_t parts = std::max(have.size(), need.size());
    have.resize(parts, 0), need.resize(parts, 0);
    if (have >= need) return std::nullopt;
    return Refusal{"DeviceOSVersionTooLow",
                   "The system version is lower than the minimum OS version specified for bundle at " + STAGED +
                       "Payload/App.app. Have " + ios + "; need " + minimum,
                   0};
}

}  // namespace sim
