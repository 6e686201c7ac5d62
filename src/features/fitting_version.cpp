#include "features/fitting_version.h"

#include "core/errors.h"
#include "core/text_paths.h"
#include "features/transfer_progress.h"
#include "features/work_jobs.h"
#include "ipa/ipa_utils.h"
#include "ipa/os_version.h"

namespace workflow {
namespace {

// Removes the packages the search fetched whole that are not wanted: off
// the window thread, since a package may be large.
void remove_packages(Jobs& jobs, std::vector<QString> packages) {
    if (packages.empty()) return;
    jobs.run(
        [packages] {
            for (const auto& package : packages) {
                std::error_code ec;
                std::filesystem::remove(text_paths::from_qstring(package), ec);
            }
        },
        [](std::optional<std::monostate>, std::exception_ptr) {});
}

}  // namespace

void FittingVersion::start(const store::FoundApp& app, const QString& ios, bool current_too_new, Done done) {
    if (active() || !store_) return;
    ++generation_;
    app_ = app;
    ios_ = ios;
    current_too_new_ = current_too_new;
    done_ = std::move(done);
    ids_.clear();
    known_.clear();
    bisection_.reset();
    whole_.clear();
    looks_ = 0;
    tally_ = {};
    last_failure_.clear();
    stop_ = std::stop_source();
    probe_stop_ = std::stop_source();
    active_var.set(true);
    text_var.set(QString("Получаю список версий «%1»…").arg(app_.name));
    jobs_.run(
        [store = store_, facts = facts_, app_id = app_.app_id, stop = stop_.get_token()] {
            auto known = facts ? facts->of_app(app_id) : std::map<QString, store::VersionFact>{};
            return std::pair(store->list_versions(app_id, stop), std::move(known));
        },
        [this, generation = generation_](std::optional<std::pair<std::vector<QString>, std::map<QString, store::VersionFact>>> got,
                                         std::exception_ptr error) {
            if (generation != generation_) return;
            if (error || !got) {
                end(std::nullopt, error ? error : std::make_exception_ptr(store::StoreError(QString("Не удалось получить список версий."))));
                return;
            }
            listed(std::move(got->first), std::move(got->second));
        });
}

Fit FittingVersion::fit_of(const QString& minimum) const {
    // A package that names no version number it needs is left to the phone.
    return ipa_utils::runs_on(ipa_utils::OsVersion::parse(minimum.toStdString()), ipa_utils::OsVersion::parse(ios_.toStdString()))
               ? Fit::Fits
               : Fit::TooNew;
}

void FittingVersion::listed(std::vector<QString> ids, std::map<QString, store::VersionFact> known) {
    if (ids.empty()) {
        end(std::nullopt, std::make_exception_ptr(store::StoreError(QString("У этого приложения в App Store нет версий для загрузки."))));
        return;
    }
    ids_ = std::move(ids);
    known_ = std::move(known);
    std::vector<Fit> fits(ids_.size(), Fit::Unknown);
    for (std::size_t i = 0; i < ids_.size(); ++i)
        if (const auto fact = known_.find(ids_[i]); fact != known_.end() && fact->second.minimum_os)
            fits[i] = fit_of(*fact->second.minimum_os);
    // Apple lists the current version last; the lookup already said it needs more.
    if (current_too_new_ && fits.back() == Fit::Unknown) fits.back() = Fit::TooNew;
    bisection_.emplace(std::move(fits));
    step();
}

void FittingVersion::step() {
    if (const auto next = bisection_->next()) probe(*next);
    else finish();
}

QString FittingVersion::shown(std::size_t index) const {
    const auto fact = known_.find(ids_[index]);
    if (fact != known_.end() && !fact->second.display_version.isEmpty()) return fact->second.display_version;
    return QString("с номером %1").arg(ids_[index]);
}

std::filesystem::path FittingVersion::target_of(const QString& external_id) const {
    const QString stem = (app_.bundle_id.isEmpty() ? QString("app_%1").arg(app_.app_id) : app_.bundle_id) + "_" + external_id;
    return store_->config().downloads_dir() / ipa_utils::safe_ipa_filename(stem.toStdString());
}

void FittingVersion::probe(std::size_t index) {
    ++looks_;
    probe_stop_ = std::stop_source();
    step_meter_.start(TransferMeter::Clock::now());
    const std::size_t total = looks_ - 1 + bisection_->left();
    auto say = [this, total](const QString& version) {
        step_text_ = QString("Проверяю версию %1 — %2 из ~%3…").arg(version).arg(looks_).arg(std::max(total, looks_));
        text_var.set(step_text_);
    };
    say(shown(index));
    const auto fact = known_.find(ids_[index]);
    const QString display = fact != known_.end() ? fact->second.display_version : QString();
    const int generation = generation_;
    auto named = jobs_.handle(nullptr, [this, say, generation](QString version) {
        if (generation == generation_) say(version);
    });
    auto bytes = jobs_.handle([this, generation](int kib) {
        if (generation == generation_) show_bytes(static_cast<std::uint64_t>(kib) * 1024);
    }, nullptr);
    jobs_.run(
        [store = store_, facts = facts_, app_id = app_.app_id, id = ids_[index], target = target_of(ids_[index]), display,
         stop = stop_.get_token(), probe_stop = probe_stop_, named, bytes] {
            QString version = display;
            if (version.isEmpty()) {
                // Its display version, for the line: cheap (the tool reads it by ranges), and remembered too.
                try {
                    version = store->version_metadata(app_id, id, stop).display_version;
                    if (!version.isEmpty()) named.status(version);
                } catch (const store::SignInNeeded&) {
                    throw;
                } catch (const store::DownloadCancelled&) {
                    throw;
                } catch (const store::StoreError&) {
                }
            }
            auto probe = store->probe_version(target, app_id, id, probe_stop, [bytes](std::uint64_t n) {
                bytes.progress(static_cast<int>(std::min<std::uint64_t>(n / 1024, INT32_MAX)));
            });
            if (version.isEmpty()) version = probe.display_version;
            if (facts) facts->remember(app_id, id, {version, probe.minimum_os});
            return Probed{std::move(probe), version};
        },
        [this, index, generation](std::optional<Probed> result, std::exception_ptr error) {
            if (generation == generation_) probed(index, std::move(result), error);
        });
}

void FittingVersion::show_bytes(std::uint64_t bytes) {
    step_meter_.report(bytes, TransferMeter::Clock::now());
    text_var.set(step_text_ + " · Скачано " + transfer_text(step_meter_.reading()));
}

void FittingVersion::probed(std::size_t index, std::optional<Probed> result, std::exception_ptr error) {
    if (stop_.stop_requested()) {
        if (result && result->probe.package) whole_[index] = *result->probe.package;
        end(std::nullopt, std::make_exception_ptr(store::DownloadCancelled(QString("Поиск подходящей версии отменён."))));
        return;
    }
    // The session gone, or an app the account does not hold: no other version can be had either.
    if (failed_with<store::SignInNeeded>(error) || failed_with<store::PurchaseNeeded>(error)) {
        end(std::nullopt, error);
        return;
    }
    ++tally_.looks;
    if (error || !result) {
        ++tally_.failed;
        // A version the store will not give: its neighbour is looked at instead.
        last_failure_ = error_text(error) + (errors::details_of(error).empty() ? QString() : " (" + QString::fromStdString(errors::details_of(error)) + ")");
        bisection_->record(index, Fit::Failed);
        step();
        return;
    }
    tally_.bytes += result->probe.fetched;
    if (!result->probe.package) ++tally_.ended_early;
    known_[ids_[index]] = store::VersionFact{result->display, result->probe.minimum_os};
    if (result->probe.package) whole_[index] = *result->probe.package;
    bisection_->record(index, fit_of(result->probe.minimum_os));
    step();
}

void FittingVersion::finish() {
    const auto answer = bisection_->answer();
    if (!answer) {
        QString text;
        if (bisection_->none_fits()) {
            const auto oldest = known_.find(ids_.front());
            const QString needs = oldest != known_.end() && oldest->second.minimum_os ? *oldest->second.minimum_os : QString();
            text = QString("Ни одна версия «%1» не подходит для iOS %2").arg(app_.name, ios_) +
                   (needs.isEmpty() ? QString(".") : QString(": даже самой ранней (%1) нужна iOS %2.").arg(shown(0), needs));
        } else {
            text = QString("Не удалось проверить версии «%1»: App Store не отдал ни одну из тех, что могли бы подойти. "
                           "Попробуйте позже или выберите версию сами («Выбрать версию…»).")
                       .arg(app_.name);
        }
        end(std::nullopt, std::make_exception_ptr(store::StoreError(text, nullptr, last_failure_)));
        return;
    }
    const std::size_t chosen = *answer;
    std::optional<QString> kept;
    if (const auto whole = whole_.find(chosen); whole != whole_.end()) kept = whole->second;
    std::vector<QString> others;
    for (const auto& [index, package] : whole_)
        if (index != chosen) others.push_back(package);
    if (!keep_packages_var.get()) remove_packages(jobs_, others);
    whole_.clear();
    const store::AppVersion version{ids_[chosen], shown(chosen), QString()};
    if (kept) {
        end(FoundVersion{version, *kept}, nullptr);
        return;
    }
    // Its Info.plist came early, so it was never fetched whole: it is now, once.
    step_text_ = QString("Скачиваю версию %1…").arg(version.display_version);
    step_meter_.start(TransferMeter::Clock::now());
    text_var.set(step_text_);
    const int generation = generation_;
    auto bytes = jobs_.handle([this, generation](int kib) {
        if (generation == generation_) show_bytes(static_cast<std::uint64_t>(kib) * 1024);
    }, nullptr);
    store::DownloadControl control;
    control.stop = stop_.get_token();
    control.version = version.external_id;
    control.ask_before_purchase = true;
    control.on_bytes = [bytes](std::uint64_t n) { bytes.progress(static_cast<int>(std::min<std::uint64_t>(n / 1024, INT32_MAX))); };
    jobs_.run(
        [store = store_, target = target_of(version.external_id), app_id = app_.app_id, control] {
            const QString package = store->download_ipa(target, std::nullopt, app_id, {}, control);
            std::error_code ec;
            const auto size = std::filesystem::file_size(text_paths::from_qstring(package), ec);
            return std::pair(package, ec ? std::uintmax_t{0} : size);
        },
        [this, version, generation](std::optional<std::pair<QString, std::uintmax_t>> got, std::exception_ptr error) {
            if (generation != generation_) return;
            if (error || !got) return end(std::nullopt, error);
            tally_.bytes += got->second;
            end(FoundVersion{version, got->first}, nullptr);
        });
}

void FittingVersion::cancel() {
    if (!active()) return;
    text_var.set(QString("Отменяю поиск версии…"));
    stop_.request_stop();
    probe_stop_.request_stop();
}

void FittingVersion::end(std::optional<FoundVersion> found, std::exception_ptr error) {
    std::vector<QString> fetched;
    for (const auto& [index, package] : whole_) fetched.push_back(package);
    whole_.clear();
    if (!keep_packages_var.get()) remove_packages(jobs_, fetched);
    ++generation_;
    active_var.set(false);
    text_var.set(QString());
    if (auto done = std::exchange(done_, nullptr)) done(std::move(found), error);
}

}  // namespace workflow
