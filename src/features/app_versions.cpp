#include "features/app_versions.h"

#include <algorithm>

#include "features/work_jobs.h"

namespace workflow {
namespace {

// Stops when either the way out or the dialog's closing asks.
template <class F>
auto stopped_by_either(std::stop_token job, std::stop_token closed, F f) {
    std::stop_source both;
    std::stop_callback by_job(job, [&both] { both.request_stop(); });
    std::stop_callback by_close(closed, [&both] { both.request_stop(); });
    return f(both.get_token());
}

}  // namespace

void AppVersions::stop_requests() {
    requests_stop_.request_stop();
    requests_stop_ = std::stop_source();
}

void AppVersions::close() {
    ++generation_;
    wanted_ = 0;
    fetching_ = false;
    stop_requests();
}

void AppVersions::open(std::int64_t app_id) {
    stop_requests();
    ++generation_;
    app_id_ = app_id;
    wanted_ = PAGE;
    fetching_ = false;
    rows_var.set({});
    if (!store_) {
        message_var.set(QString("App Store недоступен в этой сборке."));
        state_var.set(VersionsState::Failed);
        return;
    }
    // A list had before is asked for no more; what is known of its versions may have grown (a search ran).
    std::optional<std::vector<QString>> had;
    if (const auto known = lists_.find(app_id); known != lists_.end()) had = known->second;
    message_var.set(QString("Получаю список версий…"));
    state_var.set(VersionsState::Loading);
    jobs_.run(
        [store = store_, facts = facts_, app_id, had, closed = requests_stop_.get_token()](std::stop_token stop) {
            auto ids = had ? *had : stopped_by_either(stop, closed, [&](std::stop_token both) {
                return store->list_versions(app_id, both);
            });
            return std::pair(std::move(ids), facts ? facts->of_app(app_id) : Known{});
        },
        [this, app_id, generation = generation_](std::optional<std::pair<std::vector<QString>, Known>> got,
                                                 std::exception_ptr error) {
            if (generation != generation_) return;
            if (got) listed(app_id, std::move(got->first), got->second, error);
            else listed(app_id, std::nullopt, {}, error);
        });
}

void AppVersions::listed(std::int64_t app_id, std::optional<std::vector<QString>> ids, const Known& known_needs,
                         std::exception_ptr error) {
    if (error || !ids) {
        message_var.set(error ? error_text(error) : QString("Не удалось получить список версий."));
        state_var.set(VersionsState::Failed);
        return;
    }
    lists_[app_id] = *ids;
    if (ids->empty()) {
        message_var.set(QString("У этого приложения в App Store нет версий для загрузки."));
        state_var.set(VersionsState::NoVersions);
        return;
    }
    // Apple lists them oldest first; people look for the newest.
    std::vector<VersionRow> rows;
    for (auto it = ids->rbegin(); it != ids->rend(); ++it) {
        VersionRow row{*it, {}, {}, false, std::nullopt};
        const auto& known = descriptions_[app_id];
        if (const auto d = known.find(*it); d != known.end()) {
            row.display_version = d->second.display_version;
            row.release_date = d->second.release_date.left(10);
        }
        if (const auto fact = known_needs.find(*it); fact != known_needs.end()) {
            row.minimum_os = fact->second.minimum_os;
            if (row.display_version.isEmpty()) row.display_version = fact->second.display_version;
        }
        rows.push_back(std::move(row));
    }
    rows_var.set(std::move(rows));
    message_var.set(QString("Версий: %1.").arg(ids->size()));
    state_var.set(VersionsState::Shown);
    fetch_next();
}

void AppVersions::want_more() {
    if (state_var.get() != VersionsState::Shown) return;
    wanted_ = std::min(rows_var.get().size(), wanted_ + PAGE);
    fetch_next();
}

void AppVersions::fetch_next() {
    if (fetching_) return;
    const auto& rows = rows_var.get();
    const std::size_t limit = std::min(wanted_, rows.size());
    for (std::size_t i = 0; i < limit; ++i) {
        if (!rows[i].release_date.isEmpty() || rows[i].unavailable) continue;
        fetching_ = true;
        jobs_.run(
            [store = store_, app_id = app_id_, id = rows[i].external_id, closed = requests_stop_.get_token()](
                std::stop_token stop) {
                return stopped_by_either(stop, closed,
                                         [&](std::stop_token both) { return store->version_metadata(app_id, id, both); });
            },
            [this, app_id = app_id_, i, generation = generation_](std::optional<store::AppVersion> version,
                                                                   std::exception_ptr error) {
                if (generation != generation_) return;
                described(app_id, i, std::move(version), error);
            });
        return;
    }
}

void AppVersions::described(std::int64_t app_id, std::size_t index, std::optional<store::AppVersion> version,
                            std::exception_ptr error) {
    fetching_ = false;
    auto rows = rows_var.get();
    if (index >= rows.size()) return;
    if (version && !error) {
        descriptions_[app_id][version->external_id] = *version;
        rows[index].display_version = version->display_version;
        rows[index].release_date = version->release_date.left(10);
    } else {
        rows[index].unavailable = true;
        // Apple limiting the requests: the rest wait for the user to ask again.
        const QString text = error_text(error);
        if (text.startsWith("Apple временно ограничила")) {
            rows_var.set(std::move(rows));
            message_var.set(text);
            return;
        }
    }
    rows_var.set(std::move(rows));
    fetch_next();
}

}  // namespace workflow
