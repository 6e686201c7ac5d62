#pragma once
// What the system tells of the software around the phone's device service,
// asked through its own standard ways: files and the USB devices list on
// Linux, the Service Control Manager and the registry on Windows. The calls
// are thin and behind this interface, so what the program makes of their
// answers runs in tests on any system; each call answers "nothing there" on
// a system that has no such thing.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace system_look {

enum class ServiceRun { Missing, Stopped, Disabled, Starting, Running };

enum class StartOutcome {
    Started,   // the service runs now (or is starting)
    Declined,  // the user said no to the administrator's question
    Failed,    // Windows refused or the service did not start
};

enum class RegistryRoot { LocalMachine, CurrentUser };

class SystemLook {
public:
    virtual ~SystemLook() = default;
    virtual bool file_exists(const std::filesystem::path& path) const = 0;
    // The USB devices attached, each "vvvv:pppp" (vendor and product, lower-case
    // hex); nullopt when the system does not tell.
    virtual std::optional<std::vector<std::string>> usb_devices() const = 0;
    // A Windows service by its name.
    virtual ServiceRun service_state(const std::string& name) const = 0;
    virtual bool registry_key_exists(RegistryRoot root, const std::string& path) const = 0;
    virtual std::vector<std::string> registry_subkeys(RegistryRoot root, const std::string& path) const = 0;
    // Asks Windows to start the service (and to let it start, when it was
    // turned off), with the administrator's question when the user needs it.
    // Blocks until Windows has answered: off the window thread.
    virtual StartOutcome start_service(const std::string& name) = 0;
};

// This system's.
std::shared_ptr<SystemLook> host();

}  // namespace system_look
