#pragma once
// One running program per data folder: the first start holds a lock file
// there; a later start asks it, through a request file in the same folder,
// to bring its window to the front, and ends.

#include <QLockFile>
#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class QFileSystemWatcher;

namespace single_instance {

inline constexpr const char* LOCK_FILE_NAME = "tarvisk.lock";
inline constexpr const char* RAISE_REQUEST_NAME = "raise-request";

// Why a start did not take the lock.
enum class Refusal {
    None,                // it did
    AnotherProgramRuns,  // the one case where the start only asks the running program to come forward
    DiskFull,
    NoPermission,
    WriteFailed,
};

// The finished sentence a start that cannot take the lock shows; empty for
// None and AnotherProgramRuns.
std::string refusal_text(Refusal refusal);

class SingleInstance {
public:
    // Starts taking the lock on a thread of its own: the lock file is synced
    // to disk, a wait the program spends starting rather than standing still.
    explicit SingleInstance(const std::filesystem::path& data_folder);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True for the first start; a lock left by a program that is gone is
    // taken over. Waits for the attempt the constructor started.
    bool acquired();
    // Why acquired() is false.
    Refusal refusal();
    // A later start: asks the running one to come to the front. False when the request could not be written.
    bool ask_running_to_raise() const;
    // The first start: `raise` runs on `context`'s thread whenever a later start asks.
    void on_raise_request(QObject* context, std::function<void()> raise);
    // The first start, on its way out: the lock file goes, so the next start
    // need not prove it stale. The program ends without running destructors.
    void release();

private:
    void finish_taking();

    std::filesystem::path folder_;
    QLockFile lock_;
    bool acquired_ = false;
    Refusal refusal_ = Refusal::None;
    std::thread taking_;
    std::unique_ptr<QFileSystemWatcher> watcher_;
};

}  // namespace single_instance
