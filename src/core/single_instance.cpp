#include "core/single_instance.h"

#include <QFileSystemWatcher>
#include <QThread>

#include <system_error>

#include "core/paths.h"
#include "core/text_paths.h"

namespace single_instance {

namespace fs = std::filesystem;

namespace {

Refusal refusal_of(QLockFile::LockError error, const fs::path& folder) {
    switch (error) {
    case QLockFile::NoError: return Refusal::None;
    case QLockFile::LockFailedError: return Refusal::AnotherProgramRuns;
    case QLockFile::PermissionError: return Refusal::NoPermission;
    case QLockFile::UnknownError: break;
    }
    // Qt gives no reason when the lock's few bytes could not be written; a
    // folder with no room left is the common one.
    std::error_code ec;
    const auto space = fs::space(folder, ec);
    constexpr std::uintmax_t ROOM_FOR_A_LOCK = 64 * 1024;
    return !ec && space.available < ROOM_FOR_A_LOCK ? Refusal::DiskFull : Refusal::WriteFailed;
}

}  // namespace

std::string refusal_text(Refusal refusal) {
    switch (refusal) {
    case Refusal::None:
    case Refusal::AnotherProgramRuns: return {};
    case Refusal::DiskFull: return "Не удалось записать в папку данных: на диске нет места.";
    case Refusal::NoPermission: return "Не удалось записать в папку данных: нет прав на запись в неё.";
    case Refusal::WriteFailed: return "Не удалось записать в папку данных.";
    }
    return {};
}

SingleInstance::SingleInstance(const fs::path& data_folder)
    : folder_(data_folder), lock_(text_paths::to_qstring(data_folder / LOCK_FILE_NAME)) {
    // Only a lock whose program is gone is stale, however old it is.
    lock_.setStaleLockTime(0);
    // Qt takes the first thread that makes one of its objects for the
    // program's main thread, and the lock's thread makes some (reading a lock
    // held by a running program). Asked here first, Qt settles on this
    // thread, where the application is made, even before that exists.
    QThread::currentThread();
    taking_ = std::thread([this] {
        acquired_ = lock_.tryLock(0);
        if (!acquired_) refusal_ = refusal_of(lock_.error(), folder_);
    });
}

SingleInstance::~SingleInstance() { finish_taking(); }

void SingleInstance::finish_taking() {
    if (taking_.joinable()) taking_.join();
}

bool SingleInstance::acquired() {
    finish_taking();
    return acquired_;
}

Refusal SingleInstance::refusal() {
    finish_taking();
    return refusal_;
}

bool SingleInstance::ask_running_to_raise() const {
    try {
        paths::atomic_write_text(folder_ / RAISE_REQUEST_NAME, "raise\n", true);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void SingleInstance::release() {
    finish_taking();
    watcher_.reset();
    if (acquired_) lock_.unlock();
    acquired_ = false;
}

void SingleInstance::on_raise_request(QObject* context, std::function<void()> raise) {
    watcher_ = std::make_unique<QFileSystemWatcher>();
    watcher_->addPath(text_paths::to_qstring(folder_));
    const fs::path request = folder_ / RAISE_REQUEST_NAME;
    auto take_request = [request, raise = std::move(raise)] {
        std::error_code ec;
        if (fs::remove(request, ec)) raise();
    };
    std::error_code ec;
    fs::remove(request, ec);  // a request left from an earlier run is not for us
    QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, context, take_request);
}

}  // namespace single_instance
