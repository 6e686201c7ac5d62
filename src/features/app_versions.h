#pragma once
// The versions of one app, for the version dialog: the list newest first,
// each version's display version and release date fetched one request at a
// time for the rows the user can see (the newest 20 first, more as the list
// is scrolled), kept per app while the program runs.

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/observable.h"
#include "store/store.h"
#include "store/version_facts.h"

namespace workflow {

class Jobs;

enum class VersionsState { Idle, Loading, Shown, NoVersions, Failed };

struct VersionRow {
    QString external_id;
    QString display_version;  // empty until its description arrives
    QString release_date;     // "2024-03-20", empty until then
    bool unavailable = false;  // its description could not be had
    // What its package says it needs, once a package of it was read ("" nothing).
    std::optional<QString> minimum_os;
    bool operator==(const VersionRow&) const = default;
};

class AppVersions {
public:
    // How many descriptions are asked for at first, and per step of scrolling.
    static constexpr std::size_t PAGE = 20;

    // What is known of versions' needs comes from `facts` (may be absent).
    AppVersions(Jobs& jobs, std::shared_ptr<store::Store> store, std::shared_ptr<store::VersionFacts> facts = nullptr)
        : jobs_(jobs), store_(std::move(store)), facts_(std::move(facts)) {}
    AppVersions(const AppVersions&) = delete;
    AppVersions& operator=(const AppVersions&) = delete;

    // Shows the versions of `app_id`.
    void open(std::int64_t app_id);
    // The user scrolled near the end of the rows that have descriptions.
    void want_more();
    // The dialog is gone: the request under way is stopped and no more are asked.
    void close();
    std::int64_t app_id() const { return app_id_; }

    observable::Published<std::vector<VersionRow>, AppVersions> rows_var;
    observable::Published<VersionsState, AppVersions> state_var{VersionsState::Idle};
    observable::Published<QString, AppVersions> message_var;

private:
    using Known = std::map<QString, store::VersionFact>;
    void listed(std::int64_t app_id, std::optional<std::vector<QString>> ids, const Known& known, std::exception_ptr error);
    void fetch_next();
    // Ends the request under way, if any; the next one gets a fresh stop.
    void stop_requests();
    void described(std::int64_t app_id, std::size_t index, std::optional<store::AppVersion> version,
                   std::exception_ptr error);

    Jobs& jobs_;
    std::shared_ptr<store::Store> store_;
    std::shared_ptr<store::VersionFacts> facts_;
    std::int64_t app_id_ = 0;
    std::size_t wanted_ = 0;   // rows whose descriptions are wanted
    bool fetching_ = false;    // one request at a time
    int generation_ = 0;       // answers for an earlier app, or after close, are not shown
    std::stop_source requests_stop_;
    // Per app: its version list and every description had so far.
    std::map<std::int64_t, std::vector<QString>> lists_;
    std::map<std::int64_t, std::map<QString, store::AppVersion>> descriptions_;
};

}  // namespace workflow
