#pragma once
// Restoring many apps at once: one queue of cloud records and packages,
// each a row with its own state. A record takes the same steps as one
// chosen in the library (restore_steps.h), questions included: a withdrawn
// app with no number anywhere asks for one when the queue reaches it, and a
// package of another app than the row's is installed only if the user
// agrees. A download runs at a time through the signed-in session and an
// install at a time onto the phone, and the next download runs while the
// previous package installs (the network and the phone are different
// pipes). One app's failure does not stop the queue; a lost session or an
// unplugged phone does, and the rest wait to be resumed. Items may be added
// while it runs; while it runs the working layer is busy, and the status
// line is the queue's. How it ended (result_var) is for its owner to say.

#include <QString>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/observable.h"
#include "device/device.h"
#include "features/dialogs.h"
#include "features/transfer_progress.h"
#include "ipa/package_identity.h"
#include "store/store.h"

namespace workflow {

class Jobs;
class Activity;

enum class RestoreStep {
    Waiting,
    Downloading,
    Asking,  // a question about it is open; the user's answer decides what comes next
    Downloaded,
    Installing,
    Installed,
    Failed,
};

struct RestoreItem {
    std::uint64_t id = 0;                // the queue's own number for it, unique while the queue lives
    QString udid;                        // the phone it goes onto, fixed when it was added
    QString name;
    QString bundle_id;                   // a cloud record's; empty for a package
    std::optional<QString> package;      // the file to install, once there is one
    RestoreStep step = RestoreStep::Waiting;
    int percent = 0;
    // The percentage follows a known size (a download without one tells bytes alone).
    bool measured = false;
    // How far the step under way has come: "11,0 из 26,0 МБ · 2,0 МБ/с · ещё 8 с", "" when nothing is known.
    QString transfer;
    QString failure;                     // the finished sentence of the failure
    QString ios;                         // the phone's iOS when it was added; empty: not known
    // Installed, it may meet the phone's Developer Mode question on its first start.
    bool may_need_developer_mode = false;
    bool operator==(const RestoreItem&) const = default;
};

// What a row says of itself: "В очереди", "Скачивание 42 % · 11,0 из 26,0 МБ
// · 2,0 МБ/с · ещё 8 с", "Ждёт вашего ответа", "Установка: 70% · пакет 26,0 МБ · ещё 5 с",
// "Установлено", "Ошибка: …".
QString step_text(const RestoreItem& item);

class RestoreQueue {
public:
    RestoreQueue(Jobs& jobs, Activity& activity, dialogs::Dialogs& dialogs, std::shared_ptr<store::Store> store,
                 std::shared_ptr<const device::Service> devices)
        : jobs_(jobs), activity_(activity), dialogs_(dialogs), store_(std::move(store)), devices_(std::move(devices)) {}
    RestoreQueue(const RestoreQueue&) = delete;
    RestoreQueue& operator=(const RestoreQueue&) = delete;

    // Onto the phone `udid`; downloads go to the store's folder. An app this
    // queue holds (waiting, under way or installed) is not added again; a
    // failed one is tried again in its row. `ios`: the phone's, so that an
    // app whose current version needs more is not downloaded for it (its row
    // says so, and the queue goes on).
    void add_records(const QString& udid, const std::vector<device::AppRow>& rows, const QString& ios = {});
    void add_packages(const QString& udid, const std::vector<QString>& paths, const QString& ios = {});
    // Goes on after a stop that needs the user (a session signed in again, the phone plugged back).
    void resume();
    // Ends the download under way and empties what waits. An install already
    // sent to the phone finishes there (the phone cannot be stopped half-way);
    // the queue is over once it has.
    void cancel();
    // One row's Cancel: a row waiting goes, and a row downloading goes with
    // its download ended (an install on the phone cannot be stopped).
    void cancel_item(std::uint64_t id);
    // A failed row tried again, in its own place: a record from its
    // download, a package from its install. "Повторить неудачные": all of them.
    void retry_item(std::uint64_t id);
    void retry_failed();

    observable::Published<std::vector<RestoreItem>, RestoreQueue> items_var;
    // The whole queue on one line: "3 из 8 · Скачивание «Notion» 42 % · 11,0 из 26,0 МБ · 2,0 МБ/с · ещё 8 с".
    observable::Published<QString, RestoreQueue> summary_var;
    // Once nothing is left to do: "Установлено 7 из 8." and the failures by name.
    observable::Published<QString, RestoreQueue> result_var;
    // Why the queue stopped for the user, "" while it is not stopped.
    observable::Published<QString, RestoreQueue> halt_reason_var;
    // A step is under way.
    bool running() const { return resolving_ || downloading_ || installing_; }
    // Under way or between two steps of it: what is added joins it.
    bool active() const;
    // Stopped for something the user must set right first.
    bool halted() const { return halted_; }
    // What a row's own controls may do now.
    static bool cancellable(const RestoreItem& item);
    static bool retriable(const RestoreItem& item) { return item.step == RestoreStep::Failed; }

private:
    // What a record's download brought back, its failure included.
    struct Fetched {
        std::optional<QString> package;
        std::optional<ipa_utils::PackageIdentity> identity;
        std::optional<std::int64_t> app_id;  // the number it went by; none: by the bundle ID alone
        std::exception_ptr failure;
    };
    // Where a record's number comes from, found before its download: the
    // lookup's listing, else the phone's records; neither: the bundle ID alone.
    struct Source {
        std::optional<store::AppListing> listing;
        std::optional<std::int64_t> on_phone;
    };
    void add(std::vector<RestoreItem> fresh);
    void retry(const std::function<bool(const RestoreItem&)>& which);
    // The user's word to go on, with these rows: a stop or a Cancel is behind them.
    void go_on_with(std::vector<RestoreItem> items);
    // The sources of every waiting record that has none yet, all at once:
    // one lookup of all their bundle IDs, then one Browse of each phone for
    // those the App Store no longer lists.
    void resolve();
    void pump();
    void finish_if_done();
    // `entered`: the number the user gave for it; the lookup and the phone are not asked again.
    void download(const RestoreItem& item, std::optional<std::int64_t> entered = std::nullopt);
    void downloaded(std::uint64_t id, Fetched fetched);
    // Asks the user about item `id` while the download pipe stays taken, so
    // that no other download (nor its question) starts meanwhile; its row
    // waits for the answer. False: the program is closing.
    bool ask(std::uint64_t id, const std::function<void()>& question);
    std::optional<RestoreItem> item_of(std::uint64_t id) const;
    void install(const RestoreItem& item);
    void finished_step(std::uint64_t id, RestoreStep step, std::exception_ptr error);
    void update(std::uint64_t id, const std::function<void(RestoreItem&)>& change);
    void publish_summary();
    // The reports of a step under way, on the window thread.
    void download_sized(std::uint64_t id, std::uint64_t bytes);
    void download_bytes(std::uint64_t id, std::uint64_t bytes);
    void download_checking(std::uint64_t id);
    void install_sized(std::uint64_t id, std::uint64_t bytes);
    void install_percent(std::uint64_t id, int percent);

    Jobs& jobs_;
    Activity& activity_;
    dialogs::Dialogs& dialogs_;
    std::shared_ptr<store::Store> store_;
    std::shared_ptr<const device::Service> devices_;
    bool resolving_ = false;
    bool downloading_ = false;
    std::map<std::uint64_t, Source> sources_;  // by item
    bool installing_ = false;
    bool halted_ = false;
    bool cancelled_ = false;  // until items are added again: no summary box for a queue the user ended
    std::uint64_t next_id_ = 1;
    std::stop_source stop_;
    std::stop_source download_stop_;  // the download under way's, which its row's Cancel ends
    // The steps under way, by item: their bytes or percentages over time, and an install's package size.
    std::map<std::uint64_t, TransferMeter> meters_;
    std::map<std::uint64_t, std::uint64_t> package_bytes_;
};

}  // namespace workflow
