// What a real phone's installation proxy tells of an app beyond its names
// and versions: the rest of its Info.plist, its signature's entitlements,
// its paths and containers. The keys are those clients read of a real
// phone (go-ios ios/installationproxy/installationproxy.go: Path,
// Entitlements, EnvironmentVariables, UIDeviceFamily, DTXcode, ...); an
// entry comes to some 5 KB, which is why a full Browse of a phone with a
// few hundred apps takes seconds (pymobiledevice3#763).
#include <cstdio>
#include <functional>
#include <string>

#include "sim_phone.h"

namespace sim {
namespace {

// A stable UUID-shaped text made from the bundle ID, so a phone's paths stay
// the same from one Browse to the next, as a real phone's do.
std::string uuid_of(const std::string& bundle, unsigned salt) {
    unsigned long long h = 1469598103934665603ull ^ salt;
    std::string out;
    char part[17];
    for (int round = 0; round < 2; ++round) {
        for (char c : bundle) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        h = (h ^ static_cast<unsigned>(round)) * 1099511628211ull;
        std::snprintf(part, sizeof part, "%016llX", h);
        out += part;
    }
    return out.substr(0, 8) + "-" + out.substr(8, 4) + "-" + out.substr(12, 4) + "-" + out.substr(16, 4) + "-" +
           out.substr(20, 12);
}

plist_t strings(std::initializer_list<std::string> items) {
    plist_t a = plist_new_array();
    for (const auto& s : items) plist_array_append_item(a, plist_new_string(s.c_str()));
    return a;
}

plist_t entitlements_of(const SimApp& app, const std::string& team) {
    plist_t e = plist_new_dict();
    auto text = [&](const char* k, const std::string& v) { plist_dict_set_item(e, k, plist_new_string(v.c_str())); };
    text("application-identifier", team + "." + app.bundle);
    text("com.apple.developer.team-identifier", team);
    text("aps-environment", "production");
    plist_dict_set_item(e, "beta-reports-active", plist_new_bool(1));
    plist_dict_set_item(e, "get-task-allow", plist_new_bool(0));
    plist_dict_set_item(e, "keychain-access-groups",
                        strings({team + "." + app.bundle, team + ".shared", "com.apple.token"}));
    plist_dict_set_item(e, "com.apple.security.application-groups",
                        strings({"group." + app.bundle, "group." + app.bundle + ".widgets"}));
    plist_dict_set_item(e, "com.apple.developer.associated-domains",
                        strings({"applinks:www.example.com", "applinks:example.com", "webcredentials:example.com"}));
    plist_dict_set_item(e, "com.apple.developer.icloud-container-identifiers", strings({"iCloud." + app.bundle}));
    return e;
}

plist_t icons_of() {
    plist_t primary = plist_new_dict();
    plist_dict_set_item(primary, "CFBundleIconFiles", strings({"AppIcon60x60"}));
    plist_dict_set_item(primary, "CFBundleIconName", plist_new_string("AppIcon"));
    plist_t icons = plist_new_dict();
    plist_dict_set_item(icons, "CFBundlePrimaryIcon", primary);
    return icons;
}

}  // namespace

void add_phone_made_attributes(plist_t entry, const SimApp& app, const std::function<bool(const char*)>& wanted) {
    const bool system = app.type == "System";
    const std::string executable = app.name.empty() ? "App" : app.name;
    const std::string team = "A1B2C3D4E5";
    const std::string bundle_path = system ? "/Applications/" + executable + ".app"
                                           : "/private/var/containers/Bundle/Application/" + uuid_of(app.bundle, 1) +
                                                 "/" + executable + ".app";
    const std::string container = "/private/var/mobile/Containers/Data/Application/" + uuid_of(app.bundle, 2);
    auto put = [&](const char* key, const std::function<plist_t()>& make) {
        if (wanted(key) && !plist_dict_get_item(entry, key)) plist_dict_set_item(entry, key, make());
    };
    auto text = [&](const char* key, const std::string& value) {
        put(key, [&] { return plist_new_string(value.c_str()); });
    };
    auto flag = [&](const char* key, bool value) { put(key, [&] { return plist_new_bool(value ? 1 : 0); }); };
    text("BuildMachineOSBuild", "23E224");
    text("CFBundleDevelopmentRegion", "en");
    text("CFBundleExecutable", executable);
    put("CFBundleIcons", icons_of);
    text("CFBundleInfoDictionaryVersion", "6.0");
    put("CFBundleNumericVersion", [] { return plist_new_uint(0); });
    text("CFBundlePackageType", "APPL");
    put("CFBundleSupportedPlatforms", [] { return strings({"iPhoneOS"}); });
    put("CFBundleURLTypes", [&] {
        plist_t type = plist_new_dict();
        plist_dict_set_item(type, "CFBundleURLName", plist_new_string(app.bundle.c_str()));
        plist_dict_set_item(type, "CFBundleURLSchemes", strings({executable + "-app", "fb1234567890", app.bundle}));
        plist_t types = plist_new_array();
        plist_array_append_item(types, type);
        return types;
    });
    if (!system) text("Container", container);
    text("DTCompiler", "com.apple.compilers.llvm.clang.1_0");
    text("DTPlatformBuild", "21E210");
    text("DTPlatformName", "iphoneos");
    text("DTPlatformVersion", "17.4");
    text("DTSDKBuild", "21E210");
    text("DTSDKName", "iphoneos17.4");
    text("DTXcode", "1530");
    text("DTXcodeBuild", "15E204a");
    put("Entitlements", [&] { return entitlements_of(app, team); });
    if (!system)
        put("EnvironmentVariables", [&] {
            plist_t env = plist_new_dict();
            plist_dict_set_item(env, "CFFIXED_USER_HOME", plist_new_string(container.c_str()));
            plist_dict_set_item(env, "HOME", plist_new_string(container.c_str()));
            plist_dict_set_item(env, "TMPDIR", plist_new_string((container + "/tmp").c_str()));
            return env;
        });
    if (!system)
        put("GroupContainers", [&] {
            plist_t groups = plist_new_dict();
            plist_dict_set_item(groups, ("group." + app.bundle).c_str(),
                                plist_new_string(("/private/var/mobile/Containers/Shared/AppGroup/" +
                                                  uuid_of(app.bundle, 3)).c_str()));
            return groups;
        });
    flag("IsAppClip", false);
    flag("IsUpgradeable", !system);
    put("LSApplicationQueriesSchemes", [] {
        return strings({"fbapi", "fbauth2", "instagram", "whatsapp", "tg", "vk", "comgooglemaps", "yandexmaps"});
    });
    flag("LSRequiresIPhoneOS", true);
    text("MinimumOSVersion", "15.0");
    put("NSAppTransportSecurity", [] {
        plist_t ats = plist_new_dict();
        plist_dict_set_item(ats, "NSAllowsArbitraryLoadsInWebContent", plist_new_bool(1));
        return ats;
    });
    text("NSCameraUsageDescription", "The app uses the camera to scan codes and take photos for your profile.");
    text("NSPhotoLibraryUsageDescription", "The app needs access to your photos so that you can attach pictures.");
    text("NSLocationWhenInUseUsageDescription", "Your location is used to show what is near you.");
    text("NSMicrophoneUsageDescription", "The microphone is used for voice messages and calls.");
    put("NSUserActivityTypes", [&] { return strings({app.bundle + ".open", "INSendMessageIntent"}); });
    text("Path", bundle_path);
    put("SequenceNumber", [&] { return plist_new_uint(1000 + app.bundle.size()); });
    text("SignerIdentity", "Apple iPhone OS Application Signing");
    put("UIBackgroundModes", [] { return strings({"audio", "fetch", "remote-notification", "processing"}); });
    put("UIDeviceFamily", [] {
        plist_t family = plist_new_array();
        plist_array_append_item(family, plist_new_uint(1));
        plist_array_append_item(family, plist_new_uint(2));
        return family;
    });
    flag("UIFileSharingEnabled", false);
    text("UILaunchStoryboardName", "LaunchScreen");
    put("UIRequiredDeviceCapabilities", [] { return strings({"arm64"}); });
    put("UISupportedInterfaceOrientations", [] { return strings({"UIInterfaceOrientationPortrait"}); });
    flag("UIViewControllerBasedStatusBarAppearance", true);
}

}  // namespace sim
