#pragma once
// Finding any app in the App Store by its name, for the search dialog: one
// search at a time, the newest term wins (a term typed while one runs goes
// next, those in between are never sent), and a pasted link or number
// names its app at once. Its state is published for the dialog to show.

#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "core/observable.h"
#include "store/store.h"

namespace workflow {

class Jobs;

enum class FinderState { Idle, Searching, Found, NothingFound, Failed };

class AppFinder {
public:
    // How many results one search asks the tool for, and shows.
    static constexpr int RESULT_LIMIT = 15;
    static_assert(RESULT_LIMIT <= store::MAX_SEARCH_RESULTS);

    AppFinder(Jobs& jobs, std::shared_ptr<store::Store> store) : jobs_(jobs), store_(std::move(store)) {}
    AppFinder(const AppFinder&) = delete;
    AppFinder& operator=(const AppFinder&) = delete;

    void search(const QString& term);

    observable::Published<std::vector<store::FoundApp>, AppFinder> results_var;
    observable::Published<FinderState, AppFinder> state_var{FinderState::Idle};
    // The line under the field: what is going on, or what went wrong, as a sentence.
    observable::Published<QString, AppFinder> message_var;

private:
    void start(const QString& term);
    void arrived(const QString& term, std::optional<std::vector<store::FoundApp>> apps, std::exception_ptr error);

    Jobs& jobs_;
    std::shared_ptr<store::Store> store_;
    bool in_flight_ = false;
    std::optional<QString> next_;  // the newest term typed while a search ran
    QString shown_;                // the term whose results are shown
};

}  // namespace workflow
