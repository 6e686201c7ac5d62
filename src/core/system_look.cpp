#include "core/system_look.h"

#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

namespace system_look {
namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t* text, int length) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

HKEY root_key(RegistryRoot root) { return root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

struct ServiceHandle {
    SC_HANDLE handle = nullptr;
    ~ServiceHandle() {
        if (handle) ::CloseServiceHandle(handle);
    }
};

ServiceRun state_of(SC_HANDLE service) {
    SERVICE_STATUS status{};
    if (!::QueryServiceStatus(service, &status)) return ServiceRun::Stopped;
    if (status.dwCurrentState == SERVICE_RUNNING) return ServiceRun::Running;
    if (status.dwCurrentState == SERVICE_START_PENDING) return ServiceRun::Starting;
    DWORD needed = 0;
    ::QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<unsigned char> buffer(needed ? needed : 1);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (needed && ::QueryServiceConfigW(service, config, needed, &needed) && config->dwStartType == SERVICE_DISABLED)
        return ServiceRun::Disabled;
    return ServiceRun::Stopped;
}

// A service that was asked to start gets this long to say it runs.
constexpr auto START_WAIT = std::chrono::seconds(15);
constexpr auto START_POLL = std::chrono::milliseconds(250);
constexpr DWORD ELEVATED_WAIT_MS = 60000;

class WindowsLook final : public SystemLook {
public:
    bool file_exists(const fs::path& path) const override {
        std::error_code ec;
        return fs::exists(path, ec);
    }
    std::optional<std::vector<std::string>> usb_devices() const override { return std::nullopt; }

    ServiceRun service_state(const std::string& name) const override {
        ServiceHandle scm{::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
        if (!scm.handle) return ServiceRun::Missing;
        ServiceHandle service{::OpenServiceW(scm.handle, wide(name).c_str(), SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG)};
        if (!service.handle) return ServiceRun::Missing;
        return state_of(service.handle);
    }

    bool registry_key_exists(RegistryRoot root, const std::string& path) const override {
        HKEY key = nullptr;
        if (::RegOpenKeyExW(root_key(root), wide(path).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
            return false;
        ::RegCloseKey(key);
        return true;
    }

    std::vector<std::string> registry_subkeys(RegistryRoot root, const std::string& path) const override {
        constexpr DWORD MAX_SUBKEYS = 4096;
        std::vector<std::string> out;
        HKEY key = nullptr;
        if (::RegOpenKeyExW(root_key(root), wide(path).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
            return out;
        for (DWORD i = 0; i < MAX_SUBKEYS; ++i) {
            wchar_t name[256];
            DWORD length = 256;
            if (::RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            out.push_back(narrow(name, static_cast<int>(length)));
        }
        ::RegCloseKey(key);
        return out;
    }

    StartOutcome start_service(const std::string& name) override {
        {
            ServiceHandle scm{::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
            if (!scm.handle) return StartOutcome::Failed;
            ServiceHandle service{::OpenServiceW(scm.handle, wide(name).c_str(),
                                                 SERVICE_START | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG |
                                                     SERVICE_CHANGE_CONFIG)};
            if (service.handle) return start_here(service.handle);
            if (::GetLastError() != ERROR_ACCESS_DENIED) return StartOutcome::Failed;
        }
        return start_elevated(name);
    }

private:
    StartOutcome start_here(SC_HANDLE service) {
        if (state_of(service) == ServiceRun::Disabled &&
            !::ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr))
            return StartOutcome::Failed;
        if (!::StartServiceW(service, 0, nullptr) && ::GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
            return StartOutcome::Failed;
        const auto deadline = std::chrono::steady_clock::now() + START_WAIT;
        while (std::chrono::steady_clock::now() < deadline) {
            if (state_of(service) == ServiceRun::Running) return StartOutcome::Started;
            std::this_thread::sleep_for(START_POLL);
        }
        return state_of(service) == ServiceRun::Starting ? StartOutcome::Started : StartOutcome::Failed;
    }

    // The administrator's question: Windows's own "sc" run elevated, which
    // turns a disabled service back on before it starts it.
    StartOutcome start_elevated(const std::string& name) {
        const std::wstring quoted = L"\"" + wide(name) + L"\"";
        const std::wstring parameters = service_state(name) == ServiceRun::Disabled
                                            ? L"/c \"sc config " + quoted + L" start= auto & sc start " + quoted + L"\""
                                            : L"/c \"sc start " + quoted + L"\"";
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
        info.lpVerb = L"runas";
        info.lpFile = L"cmd.exe";
        info.lpParameters = parameters.c_str();
        info.nShow = SW_HIDE;
        if (!::ShellExecuteExW(&info))
            return ::GetLastError() == ERROR_CANCELLED ? StartOutcome::Declined : StartOutcome::Failed;
        if (info.hProcess) {
            ::WaitForSingleObject(info.hProcess, ELEVATED_WAIT_MS);
            ::CloseHandle(info.hProcess);
        }
        const auto deadline = std::chrono::steady_clock::now() + START_WAIT;
        for (;;) {
            const auto now = service_state(name);
            if (now == ServiceRun::Running) return StartOutcome::Started;
            if (now != ServiceRun::Starting || std::chrono::steady_clock::now() >= deadline) return StartOutcome::Failed;
            std::this_thread::sleep_for(START_POLL);
        }
    }
};
#else
// The first line of a small file of the system's, at most 64 bytes of it.
std::string first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in) return line;
    char buffer[64] = {};
    in.read(buffer, sizeof buffer - 1);
    line.assign(buffer, static_cast<std::size_t>(in.gcount()));
    if (const auto end = line.find_first_of("\r\n"); end != std::string::npos) line.resize(end);
    return line;
}

// Linux lists what sits on USB in sysfs, readable by every user.
std::optional<std::vector<std::string>> sysfs_usb_devices() {
    constexpr std::size_t MAX_DEVICES = 512;
    const fs::path root = "/sys/bus/usb/devices";
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> out;
    for (; it != fs::directory_iterator() && out.size() < MAX_DEVICES; it.increment(ec)) {
        if (ec) break;
        const std::string vendor = first_line(it->path() / "idVendor");
        const std::string product = first_line(it->path() / "idProduct");
        if (vendor.size() == 4 && product.size() == 4) out.push_back(vendor + ":" + product);
    }
    return out;
}

class PosixLook final : public SystemLook {
public:
    bool file_exists(const fs::path& path) const override {
        std::error_code ec;
        return fs::exists(path, ec);
    }
    std::optional<std::vector<std::string>> usb_devices() const override { return sysfs_usb_devices(); }
    ServiceRun service_state(const std::string&) const override { return ServiceRun::Missing; }
    bool registry_key_exists(RegistryRoot, const std::string&) const override { return false; }
    std::vector<std::string> registry_subkeys(RegistryRoot, const std::string&) const override { return {}; }
    StartOutcome start_service(const std::string&) override { return StartOutcome::Failed; }
};
#endif

}  // namespace

std::shared_ptr<SystemLook> host() {
#if defined(_WIN32)
    static const auto look = std::make_shared<WindowsLook>();
#else
    static const auto look = std::make_shared<PosixLook>();
#endif
    return look;
}

}  // namespace system_look
