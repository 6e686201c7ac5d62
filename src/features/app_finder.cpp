#include "features/app_finder.h"

#include "features/work_jobs.h"

namespace workflow {

void AppFinder::search(const QString& term) {
    const QString wanted = term.simplified();
    if (in_flight_) {
        next_ = wanted;
        return;
    }
    start(wanted);
}

void AppFinder::start(const QString& term) {
    next_.reset();
    shown_ = term;
    if (term.isEmpty()) {
        results_var.set({});
        message_var.set({});
        state_var.set(FinderState::Idle);
        return;
    }
    // A link or a bare number names one app: no search is needed for it.
    if (const auto app_id = store::parse_app_store_id(term)) {
        results_var.set({store::FoundApp{*app_id, {}, QString("App ID %1").arg(*app_id), {}, 0}});
        message_var.set(QString("Приложение с App ID %1.").arg(*app_id));
        state_var.set(FinderState::Found);
        return;
    }
    if (!store_) {
        message_var.set(QString("App Store недоступен в этой сборке."));
        state_var.set(FinderState::Failed);
        return;
    }
    in_flight_ = true;
    message_var.set(QString("Ищу в App Store…"));
    state_var.set(FinderState::Searching);
    jobs_.run([store = store_, term](std::stop_token stop) { return store->search_apps(term, RESULT_LIMIT, stop); },
              [this, term](std::optional<std::vector<store::FoundApp>> apps, std::exception_ptr error) {
                  arrived(term, std::move(apps), error);
              });
}

void AppFinder::arrived(const QString& term, std::optional<std::vector<store::FoundApp>> apps, std::exception_ptr error) {
    in_flight_ = false;
    // A newer term waits: its search goes now, and this answer is not shown.
    if (next_ && *next_ != term) {
        start(*next_);
        return;
    }
    next_.reset();
    if (error) {
        results_var.set({});
        message_var.set(error_text(error));
        state_var.set(FinderState::Failed);
        return;
    }
    results_var.set(apps ? *apps : std::vector<store::FoundApp>{});
    const bool none = results_var.get().empty();
    message_var.set(none ? QString("Ничего не найдено.") : QString("Найдено: %1.").arg(results_var.get().size()));
    state_var.set(none ? FinderState::NothingFound : FinderState::Found);
}

}  // namespace workflow
