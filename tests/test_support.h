#pragma once
// Small helpers shared by the tests: a private temporary folder, scoped
// environment changes, waiting for a condition while Qt delivers events.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <random>
#include <thread>

#include <QString>
#include <QStringList>
#include <ostream>

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[' << list.join("\", \"").toStdString() << ']';
}

// A test of a behaviour Windows does not have (permission bits, FIFOs,
// signals, the POSIX shell) says so on Windows instead of running.
#if defined(_WIN32)
#define TARVISK_SKIP_ON_WINDOWS(why) GTEST_SKIP() << "not on Windows: " << (why)
#else
#define TARVISK_SKIP_ON_WINDOWS(why) static_cast<void>(0)
#endif

// Runs `statement`, which makes a symbolic link; where the system makes none
// without a privilege an ordinary Windows user lacks, the test is skipped
// with the reason.
#define TARVISK_LINK_OR_SKIP(statement)                                                                     \
    try {                                                                                                    \
        statement;                                                                                           \
    } catch (const std::filesystem::filesystem_error& link_error) {                                          \
        if (link_error.code() != std::errc::function_not_supported &&                                        \
            link_error.code() != std::errc::operation_not_permitted)                                         \
            throw;                                                                                           \
        GTEST_SKIP() << "this system makes no symbolic links for an ordinary user: " << link_error.what(); \
    }

namespace test_support {

namespace fs = std::filesystem;

// Whether files carry POSIX permission bits here; on Windows a user's data
// is private through the profile folder instead.
#if defined(_WIN32)
inline constexpr bool POSIX_MODES = false;
#else
inline constexpr bool POSIX_MODES = true;
#endif

// The permission bits of a file or folder.
inline unsigned mode_of(const fs::path& path) {
    return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
}
inline void set_mode(const fs::path& path, unsigned mode) {
    fs::permissions(path, static_cast<fs::perms>(mode), fs::perm_options::replace);
}

class TempDir {
public:
    // A new folder of its own, made only by this process (mkdtemp's rule, on every system).
    TempDir() {
        std::random_device seed;
        std::mt19937_64 random(seed());
        for (;;) {
            path_ = fs::temp_directory_path() / ("tarvisk-test-" + std::to_string(random() % 1000000000000ULL));
            std::error_code ec;
            if (fs::create_directory(path_, ec)) break;
        }
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Sets (or, with nullopt, unsets) a variable and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(name, value);
    }
    ~ScopedEnv() { set(name_.c_str(), old_); }

private:
    // Values are UTF-8. On Windows they are set in UTF-16, which both the C
    // library's copy and the system's (what children inherit) take whole.
    static void set(const char* name, const std::optional<std::string>& value) {
#if defined(_WIN32)
        const std::wstring wide_name = QString::fromUtf8(name).toStdWString();
        // An empty value would unset the variable there: that is the nearest.
        ::_wputenv_s(wide_name.c_str(), value ? QString::fromStdString(*value).toStdWString().c_str() : L"");
#else
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
#endif
    }
    std::string name_;
    std::optional<std::string> old_;
};

// A path as the C libraries take it (libzip, OpenSSL, cpp-httplib): UTF-8
// on every system, where Windows' own narrow paths would lose Cyrillic.
inline std::string utf8(const fs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// The message of the `Error` that `action` throws, or "" when it throws none.
template <class Error>
std::string error_text(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// Delivers Qt events until `done` holds or the time runs out.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QDeadlineTimer deadline(limit.count());
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Outside a running loop Qt holds deleteLater() back; deliver it here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::yield();
    }
    return true;
}

// Lets every event already queued run (and those they queue in turn).
inline void drain_events() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace test_support
