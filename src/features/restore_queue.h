#pragma once
// Restoring many apps at once: one queue of cloud records and packages,
// each a row with its own state. A download runs at a time through the
// signed-in session and an install at a time onto the phone, and the next
// download runs while the previous package installs (the network and the
// phone are different pipes). One app's failure does not stop the queue; a
// lost session or an unplugged phone does, and the rest wait to be resumed.
// Items may be added while it runs; while it runs the working layer is
// busy, and the status line is the queue's.

#include <QString>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/observable.h"
#include "device/device.h"
#include "store/store.h"

namespace workflow {

class Jobs;
class Activity;

enum class RestoreStep { Waiting, Downloading, Downloaded, Installing, Installed, Failed };

struct RestoreItem {
    QString name;
    QString bundle_id;                   // a cloud record's; empty for a package
    std::optional<QString> package;      // the file to install, once there is one
    bool keep_package = true;            // the user's own file stays; a downloaded one goes after installing
    RestoreStep step = RestoreStep::Waiting;
    int percent = 0;
    QString failure;                     // the finished sentence of the failure
    bool operator==(const RestoreItem&) const = default;
};

// What a row says of itself: "В очереди", "Скачивание 42 %", "Установка 70 %", "Установлено", "Ошибка: …".
QString step_text(const RestoreItem& item);

class RestoreQueue {
public:
    RestoreQueue(Jobs& jobs, Activity& activity, std::shared_ptr<store::Store> store,
                 std::shared_ptr<const device::Service> devices)
        : jobs_(jobs), activity_(activity), store_(std::move(store)), devices_(std::move(devices)) {}
    RestoreQueue(const RestoreQueue&) = delete;
    RestoreQueue& operator=(const RestoreQueue&) = delete;

    // Onto the phone `udid`; downloads go to the store's folder. A bundle or file already waiting is not added twice.
    void add_records(const QString& udid, const std::vector<device::AppRow>& rows);
    void add_packages(const QString& udid, const std::vector<QString>& paths);
    // Goes on after a stop that needs the user (a session signed in again, the phone plugged back).
    void resume();
    // Ends the step under way and empties what waits.
    void cancel();

    observable::Value<std::vector<RestoreItem>> items_var;
    // The whole queue on one line: "3 из 8 · Скачивание «Notion» 42 %".
    observable::Value<QString> summary_var;
    // Once nothing is left to do: "Установлено 7 из 8." and the failures by name.
    observable::Value<QString> result_var;
    bool running() const { return downloading_ || installing_; }
    // Stopped for something the user must set right first.
    bool halted() const { return halted_; }

private:
    void add(RestoreItem item);
    void pump();
    void download(std::size_t index);
    void install(std::size_t index);
    void finished_step(std::size_t index, RestoreStep step, std::exception_ptr error);
    void update(std::size_t index, const std::function<void(RestoreItem&)>& change);
    void publish_summary();

    Jobs& jobs_;
    Activity& activity_;
    std::shared_ptr<store::Store> store_;
    std::shared_ptr<const device::Service> devices_;
    QString udid_;
    bool downloading_ = false;
    bool installing_ = false;
    bool halted_ = false;
    std::stop_source stop_;
    int generation_ = 0;  // a cancelled queue's late answers change nothing
};

}  // namespace workflow
