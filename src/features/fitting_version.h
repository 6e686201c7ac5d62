#pragma once
// "Найти подходящую версию": the newest version of an App Store app that a
// phone's iOS can run, found by itself. No App Store answer names an older
// version's minimum iOS, so each look downloads a candidate far enough to
// read its Info.plist (the download ends there when the Info.plist comes
// early) and a bisection over the version list chooses the candidates.
// What is learnt is remembered, so a version is never looked at twice; a
// version the store will not give gives way to its neighbour. The one found
// is downloaded whole (or was already) and handed back to be installed,
// where it is checked once more; the other whole packages the search
// fetched are removed unless the user keeps them. Its line and Cancel show
// where the search is.

#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/observable.h"
#include "features/transfer_progress.h"
#include "features/version_bisection.h"
#include "store/store.h"
#include "store/version_facts.h"

namespace workflow {

class Jobs;

// What the last search cost: its looks, how many ended at the Info.plist,
// and every byte of the packages it fetched (the version found included).
struct FitTally {
    std::size_t looks = 0;
    std::size_t ended_early = 0;
    std::size_t failed = 0;
    std::uint64_t bytes = 0;
    bool operator==(const FitTally&) const = default;
};

// The version found and its package in downloads/.
struct FoundVersion {
    store::AppVersion version;
    QString package;
};

class FittingVersion {
public:
    using Done = std::function<void(std::optional<FoundVersion>, std::exception_ptr)>;

    FittingVersion(Jobs& jobs, std::shared_ptr<store::Store> store, std::shared_ptr<store::VersionFacts> facts)
        : jobs_(jobs), store_(std::move(store)), facts_(std::move(facts)) {}
    FittingVersion(const FittingVersion&) = delete;
    FittingVersion& operator=(const FittingVersion&) = delete;

    // Looks for the newest version of `app` that runs on iOS `ios`; `done`
    // runs on the window thread once it is over: with the version found, or
    // with the failure (its sentence says why; DownloadCancelled after Cancel).
    // `current_too_new`: the lookup already said the current version does not fit.
    void start(const store::FoundApp& app, const QString& ios, bool current_too_new, Done done);
    // Ends the look under way; what it fetched whole is removed as at the end.
    void cancel();
    bool active() const { return active_var.get(); }
    const FitTally& tally() const { return tally_; }

    observable::Published<bool, FittingVersion> active_var{false};
    // Where it is: "Проверяю версию 7.19 — 3 из ~8… · 1,2 МБ · 3,4 МБ/с".
    observable::Published<QString, FittingVersion> text_var;
    // Whether the whole packages of the versions that did not win stay in downloads/.
    observable::Published<bool, FittingVersion> keep_packages_var{false};
    void keep_packages(bool keep) { keep_packages_var.set(keep); }

private:
    struct Probed {
        store::VersionProbe probe;
        QString display;
    };
    void listed(std::vector<QString> ids, std::map<QString, store::VersionFact> known);
    void step();
    void probe(std::size_t index);
    void probed(std::size_t index, std::optional<Probed> result, std::exception_ptr error);
    void finish();
    void end(std::optional<FoundVersion> found, std::exception_ptr error);
    void show_bytes(std::uint64_t bytes);
    Fit fit_of(const QString& minimum) const;
    std::filesystem::path target_of(const QString& external_id) const;
    // The version as people know it: "7.19", else its number in the App Store.
    QString shown(std::size_t index) const;

    Jobs& jobs_;
    std::shared_ptr<store::Store> store_;
    std::shared_ptr<store::VersionFacts> facts_;
    Done done_;
    store::FoundApp app_;
    QString ios_;
    bool current_too_new_ = false;
    int generation_ = 0;
    std::vector<QString> ids_;
    std::map<QString, store::VersionFact> known_;
    std::optional<VersionBisection> bisection_;
    std::map<std::size_t, QString> whole_;  // versions whose package came whole
    std::size_t looks_ = 0;
    FitTally tally_;
    QString last_failure_;
    QString step_text_;
    std::stop_source stop_;
    std::stop_source probe_stop_;  // the look under way's, which it ends itself once it has read enough
    TransferMeter step_meter_;  // the bytes of the look or fetch under way
};

}  // namespace workflow
