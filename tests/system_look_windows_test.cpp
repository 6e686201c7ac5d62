// The Windows look at the device service through the Service Control
// Manager and the registry, as the program does it: under Wine a test
// plants iTunes's keys, the Store app's package key and the service
// itself, and the program tells the cases apart and starts the service.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>

#include <string>

#include "core/system_look.h"
#include "device/service_check.h"

namespace {

using service_check::AppleSoftware;
using service_check::Trouble;

const wchar_t* const ITUNES_KEY = L"SOFTWARE\\Apple Computer, Inc.\\iTunes";
const wchar_t* const STORE_KEY =
    L"SOFTWARE\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\PackageRepository\\"
    L"Packages\\AppleInc.AppleDevices_1.1540.24088.0_x64__nzyj5cx40ttqa";
const wchar_t* const SERVICE = L"Apple Mobile Device Service";

// A Windows path for what the build names with a Linux one (Wine's Z: drive).
std::wstring windows_path(std::string path) {
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    std::wstring out(path.begin(), path.end());
    for (auto& c : out)
        if (c == L'/') c = L'\\';
    return out;
}

void plant_key(const wchar_t* path) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key,
                                nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
}

void remove_key(const wchar_t* path) { ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY, 0); }

class PlantedService : public ::testing::Test {
protected:
    SC_HANDLE scm = nullptr;
    SC_HANDLE service = nullptr;

    void SetUp() override {
        scm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(scm, nullptr);
        const std::wstring binary = L"\"" + windows_path(TARVISK_TEST_SERVICE) + L"\"";
        service = ::CreateServiceW(scm, SERVICE, SERVICE, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                   SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, binary.c_str(), nullptr, nullptr, nullptr,
                                   nullptr, nullptr);
        ASSERT_NE(service, nullptr) << ::GetLastError();
    }
    void TearDown() override {
        if (service) {
            SERVICE_STATUS status{};
            ::ControlService(service, SERVICE_CONTROL_STOP, &status);
            for (int i = 0; i < 100 && ::QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED; ++i)
                ::Sleep(50);
            ::DeleteService(service);
            ::CloseServiceHandle(service);
        }
        if (scm) ::CloseServiceHandle(scm);
        remove_key(ITUNES_KEY);
        remove_key(STORE_KEY);
    }
    service_check::Diagnosis diagnosis() const {
        return service_check::diagnose(platform::Platform::Windows, *system_look::host());
    }
};

TEST_F(PlantedService, TellsTheComponentsApartAndStartsTheService) {
    auto look = system_look::host();
    EXPECT_EQ(look->service_state("Apple Mobile Device Service"), system_look::ServiceRun::Stopped);
    EXPECT_EQ(look->service_state("No Such Service Here"), system_look::ServiceRun::Missing);

    const auto bare = diagnosis();
    EXPECT_EQ(bare.trouble, Trouble::ServiceStopped);
    EXPECT_EQ(bare.software, AppleSoftware::None);

    plant_key(ITUNES_KEY);
    plant_key(STORE_KEY);
    EXPECT_EQ(diagnosis().trouble, Trouble::BothInstalled);
    remove_key(STORE_KEY);
    const auto stopped = diagnosis();
    EXPECT_EQ(stopped, (service_check::Diagnosis{Trouble::ServiceStopped, AppleSoftware::ITunes, "Apple Mobile Device Service"}));

    // Turned off first: starting turns it back on.
    ASSERT_TRUE(::ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(look->service_state("Apple Mobile Device Service"), system_look::ServiceRun::Disabled);
    EXPECT_EQ(look->start_service(stopped.service_name), system_look::StartOutcome::Started);
    EXPECT_EQ(look->service_state("Apple Mobile Device Service"), system_look::ServiceRun::Running);
    EXPECT_EQ(diagnosis().trouble, Trouble::ServiceSilent);  // running, and still nobody on 27015
}

}  // namespace
#endif
