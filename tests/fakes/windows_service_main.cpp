// tarvisk-test-service: the least a Windows service is, for the tests that
// plant "Apple Mobile Device Service" under Wine and start it through the
// Service Control Manager: it says it runs, and ends when told to stop.
#include <windows.h>

namespace {

// The name the test plants it under.
wchar_t NAME[] = L"Apple Mobile Device Service";
SERVICE_STATUS_HANDLE status_handle = nullptr;
HANDLE stop_event = nullptr;

void report(DWORD state) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    ::SetServiceStatus(status_handle, &status);
}

DWORD WINAPI control(DWORD code, DWORD, LPVOID, LPVOID) {
    if (code == SERVICE_CONTROL_STOP) {
        report(SERVICE_STOP_PENDING);
        ::SetEvent(stop_event);
    }
    return NO_ERROR;
}

void WINAPI service_main(DWORD, LPWSTR*) {
    status_handle = ::RegisterServiceCtrlHandlerExW(NAME, control, nullptr);
    if (!status_handle) return;
    stop_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    report(SERVICE_RUNNING);
    ::WaitForSingleObject(stop_event, INFINITE);
    report(SERVICE_STOPPED);
}

}  // namespace

int main() {
    SERVICE_TABLE_ENTRYW table[] = {{NAME, service_main}, {nullptr, nullptr}};
    return ::StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
