#include "features/restore_queue.h"

#include <QFileInfo>

#include <algorithm>
#include <set>

#include "core/errors.h"
#include "core/text_paths.h"
#include "features/activity.h"
#include "features/restore_steps.h"
#include "features/work_jobs.h"

namespace workflow {
namespace {

constexpr int SHORT_FAILURE_CHARACTERS = 60;

// Failures after which nothing else in the queue can go either: the
// session is gone, or the phone is.
bool stops_the_queue(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const store::SignInNeeded&) {
        return true;
    } catch (...) {
        return device::phone_gone(error);
    }
}

bool finished(const RestoreItem& item) { return item.step == RestoreStep::Installed || item.step == RestoreStep::Failed; }

QString with_transfer(const QString& said, const QString& transfer) {
    return transfer.isEmpty() ? said : said + " · " + transfer;
}

// A step ends or starts over: what it measured goes with it.
void clear_transfer(RestoreItem& item) {
    item.percent = 0;
    item.measured = false;
    item.transfer.clear();
}

}  // namespace

QString step_text(const RestoreItem& item) {
    switch (item.step) {
        case RestoreStep::Waiting: return "В очереди";
        case RestoreStep::Downloading:
            return with_transfer(item.measured ? QString("Скачивание %1 %").arg(item.percent) : QString("Скачивание"),
                                 item.transfer);
        case RestoreStep::Asking: return "Ждёт вашего ответа";
        case RestoreStep::Downloaded: return "Ждёт установки";
        // As a single install says it, and how far after it.
        case RestoreStep::Installing: return with_transfer(QString("Установка: %1%").arg(item.percent), item.transfer);
        case RestoreStep::Installed: return "Установлено";
        case RestoreStep::Failed: {
            const QString shortened = item.failure.size() > SHORT_FAILURE_CHARACTERS
                                          ? item.failure.left(SHORT_FAILURE_CHARACTERS - 1) + "…"
                                          : item.failure;
            return "Ошибка: " + shortened;
        }
    }
    return {};
}

void RestoreQueue::add(std::vector<RestoreItem> fresh) {
    auto items = items_var.get();
    // A queue that had ended starts afresh: the rows of the last one make room.
    if (!running() && !halted_) std::erase_if(items, finished);
    // In one queue an app goes once: what waits, runs or is installed is not
    // queued again. A failed one may be tried again, in its own row's place.
    const auto key = [](const RestoreItem& item) {
        return std::pair(item.udid, item.package && item.bundle_id.isEmpty() ? "file:" + *item.package
                                                                             : "bundle:" + item.bundle_id);
    };
    std::set<std::pair<QString, QString>> taken;
    for (const auto& queued : items)
        if (queued.step != RestoreStep::Failed) taken.insert(key(queued));
    for (auto& item : fresh) {
        if (!taken.insert(key(item)).second) continue;
        item.id = next_id_++;
        const auto failed = std::find_if(items.begin(), items.end(), [&](const RestoreItem& queued) {
            return queued.step == RestoreStep::Failed && key(queued) == key(item);
        });
        if (failed != items.end()) *failed = std::move(item);
        else items.push_back(std::move(item));
    }
    std::erase_if(sources_, [&](const auto& entry) {
        return std::none_of(items.begin(), items.end(), [&](const RestoreItem& i) { return i.id == entry.first; });
    });
    // Pressing again is the user's word that what stopped the queue is set right.
    go_on_with(std::move(items));
}

void RestoreQueue::go_on_with(std::vector<RestoreItem> items) {
    cancelled_ = false;
    halted_ = false;
    halt_reason_var.set({});
    result_var.set({});
    items_var.set(std::move(items));
    pump();
}

void RestoreQueue::add_records(const QString& udid, const std::vector<device::AppRow>& rows, const QString& ios) {
    std::vector<RestoreItem> fresh;
    fresh.reserve(rows.size());
    for (const auto& row : rows) {
        RestoreItem item;
        item.udid = udid;
        item.name = row.name;
        item.bundle_id = row.bundle_id;
        item.ios = ios;
        fresh.push_back(std::move(item));
    }
    add(std::move(fresh));
}

void RestoreQueue::add_packages(const QString& udid, const std::vector<QString>& paths, const QString& ios) {
    std::vector<RestoreItem> fresh;
    fresh.reserve(paths.size());
    for (const auto& path : paths) {
        RestoreItem item;
        item.udid = udid;
        item.name = QFileInfo(path).fileName();
        item.package = path;
        item.ios = ios;
        fresh.push_back(std::move(item));
    }
    add(std::move(fresh));
}

bool RestoreQueue::active() const {
    if (running()) return true;
    if (halted_ || cancelled_) return false;
    const auto& items = items_var.get();
    return std::any_of(items.begin(), items.end(), [](const RestoreItem& i) { return !finished(i); });
}

void RestoreQueue::resume() {
    if (!halted_) return;
    halted_ = false;
    halt_reason_var.set({});
    pump();
}

bool RestoreQueue::cancellable(const RestoreItem& item) {
    return item.step == RestoreStep::Waiting || item.step == RestoreStep::Downloading ||
           item.step == RestoreStep::Downloaded;
}

void RestoreQueue::cancel_item(std::uint64_t id) {
    const auto item = item_of(id);
    if (!item || !cancellable(*item)) return;
    if (item->step == RestoreStep::Downloading) download_stop_.request_stop();
    auto items = items_var.get();
    std::erase_if(items, [id](const RestoreItem& i) { return i.id == id; });
    sources_.erase(id);
    meters_.erase(id);
    package_bytes_.erase(id);
    items_var.set(std::move(items));
    pump();
}

void RestoreQueue::retry_item(std::uint64_t id) {
    retry([id](const RestoreItem& item) { return item.id == id; });
}

void RestoreQueue::retry_failed() {
    retry([](const RestoreItem&) { return true; });
}

void RestoreQueue::retry(const std::function<bool(const RestoreItem&)>& which) {
    auto items = items_var.get();
    bool any = false;
    for (auto& item : items) {
        if (!retriable(item) || !which(item)) continue;
        any = true;
        item.step = RestoreStep::Waiting;
        item.failure.clear();
        clear_transfer(item);
        // A record is fetched anew (its questions asked again); a file is the user's own.
        if (!item.bundle_id.isEmpty()) item.package.reset();
        sources_.erase(item.id);
    }
    // In its own place: the queue goes on as one, the rows done and failed staying in its count.
    if (any) go_on_with(std::move(items));
}

void RestoreQueue::cancel() {
    cancelled_ = true;
    halted_ = false;
    halt_reason_var.set({});
    stop_.request_stop();
    stop_ = std::stop_source();
    download_stop_.request_stop();
    // The download goes with its row; an install on the phone stays to its end.
    auto items = items_var.get();
    std::erase_if(items, [](const RestoreItem& i) { return !finished(i) && i.step != RestoreStep::Installing; });
    items_var.set(std::move(items));
    summary_var.set(QString("Очередь отменена."));
    finish_if_done();
}

void RestoreQueue::pump() {
    if (halted_ || cancelled_ || jobs_.closing()) {
        publish_summary();
        finish_if_done();
        return;
    }
    // The first item a free pipe can take; starting one changes the list, so each is looked up afresh.
    const auto first = [this](const std::function<bool(const RestoreItem&)>& wanted) -> std::optional<RestoreItem> {
        for (const auto& item : items_var.get())
            if (wanted(item)) return item;
        return std::nullopt;
    };
    if (!installing_)
        if (const auto item = first([](const RestoreItem& i) {
                return i.package && (i.step == RestoreStep::Waiting || i.step == RestoreStep::Downloaded);
            }))
            install(*item);
    if (!resolving_) resolve();
    if (!downloading_)
        if (const auto item = first([this](const RestoreItem& i) {
                return !i.package && i.step == RestoreStep::Waiting && sources_.count(i.id);
            }))
            download(*item);
    publish_summary();
    if (running() && !activity_.busy()) activity_.set_busy(true);
    finish_if_done();
}

void RestoreQueue::finish_if_done() {
    if (running()) {
        if (cancelled_)
            activity_.say(installing_ ? QString("Очередь отменена — дожидаюсь конца установки на iPhone…")
                                                 : QString("Отменяю загрузку…"));
        return;
    }
    if (cancelled_) {
        summary_var.set(QString("Очередь отменена."));
        activity_.set_progress(0);
        if (activity_.busy()) activity_.set_busy(false, QString("Очередь отменена."));
        else activity_.say(QString("Очередь отменена."));
        return;
    }
    if (activity_.busy()) activity_.set_busy(false);
    if (halted_) return;
    const auto& items = items_var.get();
    if (items.empty() || !std::all_of(items.begin(), items.end(), finished)) return;
    int installed = 0;
    bool developer_mode = false;
    QString failures;
    for (const auto& item : items) {
        if (item.step == RestoreStep::Installed) ++installed;
        else failures += QString("\n«%1»: %2").arg(item.name, item.failure);
        developer_mode = developer_mode || (item.step == RestoreStep::Installed && item.may_need_developer_mode);
    }
    const QString said = QString("Установлено %1 из %2.").arg(installed).arg(items.size());
    activity_.set_progress(0);
    activity_.say(said);
    // As after one package's install: where the mode is switched on, once for all of them.
    if (result_var.get().isEmpty())
        result_var.set(said + failures + (developer_mode ? QString("\n\n") + DEVELOPER_MODE_HINT : QString()));
}

void RestoreQueue::download(const RestoreItem& item, std::optional<std::int64_t> entered) {
    downloading_ = true;
    download_stop_ = std::stop_source();  // the queue's Cancel ends it as well as the row's
    meters_[item.id].start(TransferMeter::Clock::now());
    update(item.id, [](RestoreItem& i) {
        i.step = RestoreStep::Downloading;
        clear_transfer(i);
    });
    jobs_.run(
        [this, store = store_, id = item.id, bundle = item.bundle_id, name = item.name, ios = item.ios, entered,
         source = sources_.count(item.id) ? sources_.at(item.id) : Source{}, stop = download_stop_.get_token(),
         progress = jobs_.handle([this, id = item.id](int percent) {
             update(id, [percent](RestoreItem& i) {
                 if (i.step == RestoreStep::Downloading) i.percent = percent;
             });
         }, nullptr)] {
            Fetched fetched;
            try {
                store::DownloadControl control;
                control.stop = stop;
                control.listing = store::Listing::NotListed;
                control.on_bytes = [this, progress, id](std::uint64_t bytes) {
                    progress.post([this, id, bytes] { download_bytes(id, bytes); });
                };
                control.on_checking = [this, progress, id] { progress.post([this, id] { download_checking(id); }); };
                fetched.app_id = entered;
                if (!entered) {
                    // A current version the phone cannot run is not downloaded.
                    if (const auto& listing = source.listing) {
                        fetched.app_id = listing->app_id;
                        if (listing->size_bytes)
                            progress.post([this, id, size = *listing->size_bytes] { download_sized(id, size); });
                        control.listing = store::Listing::Listed;
                        control.listed_in = listing->country;
                        if (!runs_on_phone(listing->minimum_os, ios))
                            throw store::StoreError(current_version_misfit_text(name, listing->minimum_os, ios));
                    } else {
                        fetched.app_id = source.on_phone;
                    }
                }
                fetched.package = download_package(*store, store->config().downloads_dir(), bundle, fetched.app_id,
                                                   [progress](int percent) { progress.progress(percent); }, control);
                try {
                    fetched.identity = ipa_utils::read_package_identity(text_paths::from_qstring(*fetched.package));
                } catch (const std::exception&) {
                    // Unread, the package is taken as the app asked for, as on the single road.
                }
            } catch (...) {
                fetched.failure = std::current_exception();
            }
            return fetched;
        },
        [this, id = item.id](std::optional<Fetched> fetched, std::exception_ptr error) {
            downloaded(id, fetched ? std::move(*fetched) : Fetched{{}, {}, {}, error});
        });
}

void RestoreQueue::resolve() {
    std::vector<std::uint64_t> ids;
    std::vector<std::pair<QString, QString>> records;  // phone, bundle ID
    for (const auto& item : items_var.get())
        if (!item.package && item.step == RestoreStep::Waiting && !sources_.count(item.id)) {
            ids.push_back(item.id);
            records.emplace_back(item.udid, item.bundle_id);
        }
    if (ids.empty()) return;
    resolving_ = true;
    struct Found {
        std::map<QString, store::AppListing> listed;
        std::map<QString, std::map<QString, std::int64_t>> on_phone;  // by phone
    };
    jobs_.run(
        [store = store_, service = devices_, records, stop = stop_.get_token()] {
            std::vector<QString> bundles;
            for (const auto& record : records) bundles.push_back(record.second);
            Found found{store->find_app_listings(bundles, stop), {}};
            for (const auto& [udid, bundle] : records) {
                if (found.listed.count(bundle) || found.on_phone.count(udid)) continue;
                // No longer on sale: the phone may still know its number. A
                // phone that cannot be read leaves the bundle ID alone, as for one row.
                auto& numbers = found.on_phone[udid];
                try {
                    numbers = device::phone_app_store_ids(*service, udid);
                } catch (const std::exception&) {
                }
            }
            return found;
        },
        [this, ids, records](std::optional<Found> found, std::exception_ptr) {
            resolving_ = false;
            for (std::size_t i = 0; i < ids.size(); ++i) {
                Source source;
                if (found) {
                    const auto& [udid, bundle] = records[i];
                    if (const auto listed = found->listed.find(bundle); listed != found->listed.end())
                        source.listing = listed->second;
                    else if (const auto phone = found->on_phone.find(udid); phone != found->on_phone.end())
                        if (const auto number = phone->second.find(bundle); number != phone->second.end())
                            source.on_phone = number->second;
                }
                if (item_of(ids[i])) sources_[ids[i]] = source;
            }
            pump();
        });
}

std::optional<RestoreItem> RestoreQueue::item_of(std::uint64_t id) const {
    for (const auto& item : items_var.get())
        if (item.id == id) return item;
    return std::nullopt;
}

bool RestoreQueue::ask(std::uint64_t id, const std::function<void()>& question) {
    downloading_ = true;
    update(id, [](RestoreItem& i) {
        i.step = RestoreStep::Asking;
        clear_transfer(i);
    });
    question();
    downloading_ = false;
    return !jobs_.closing();
}

void RestoreQueue::downloaded(std::uint64_t id, Fetched fetched) {
    downloading_ = false;
    const auto item = item_of(id);
    if (!item || cancelled_ || jobs_.closing()) {
        finished_step(id, RestoreStep::Downloaded, fetched.failure);
        return;
    }
    if (!fetched.app_id && number_may_help(fetched.failure)) {
        // No number anywhere and the bundle ID alone was refused: as for one
        // row, the user is asked for the number, now that the queue is here.
        std::optional<std::int64_t> entered;
        if (!ask(id, [&] { entered = ask_app_id(dialogs_, item->name, error_text(fetched.failure)); })) return;
        if (entered && !cancelled_ && item_of(id)) {
            download(*item, entered);
            return;
        }
        finished_step(id, RestoreStep::Downloaded, fetched.failure);
        return;
    }
    if (!fetched.failure && fetched.package) {
        // As on the single road, the downloaded package stays in the downloads folder.
        update(id, [&](RestoreItem& i) { i.package = *fetched.package; });
        const auto match = package_match(item->name, item->bundle_id, fetched.identity);
        if (match.another) {
            bool agreed = false;
            if (!ask(id, [&] { agreed = install_another_app(dialogs_, fetched.app_id, match, item->name, item->bundle_id); }))
                return;
            if (!agreed) fetched.failure = std::make_exception_ptr(errors::Error(ANOTHER_APP_REFUSED));
        }
    }
    finished_step(id, RestoreStep::Downloaded, fetched.failure);
}

void RestoreQueue::install(const RestoreItem& item) {
    installing_ = true;
    meters_[item.id].start(TransferMeter::Clock::now(), 100);
    package_bytes_.erase(item.id);
    update(item.id, [](RestoreItem& i) {
        i.step = RestoreStep::Installing;
        clear_transfer(i);
        i.measured = true;
    });
    auto progress = jobs_.handle([this, id = item.id](int percent) { install_percent(id, percent); }, nullptr);
    jobs_.run(
        [this, progress, id = item.id, service = devices_, udid = item.udid, ios = item.ios,
         from_file = item.bundle_id.isEmpty(), package = text_paths::from_qstring(*item.package)] {
            std::error_code ec;
            if (const auto bytes = std::filesystem::file_size(package, ec); !ec)
                progress.post([this, id, bytes] { install_sized(id, bytes); });
            // A record's package comes from the App Store; a file may be signed for development.
            std::optional<ipa_utils::PackageIdentity> identity;
            try {
                if (from_file) identity = ipa_utils::read_package_identity(package);
            } catch (const std::exception&) {
                // The install's own checks say what is wrong with it.
            }
            device::install_on_phone(*service, udid, package, [progress](int percent) { progress.progress(percent); });
            return from_file && may_need_developer_mode(identity, ios);
        },
        [this, id = item.id](std::optional<bool> developer_mode, std::exception_ptr error) {
            installing_ = false;
            if (developer_mode && *developer_mode) update(id, [](RestoreItem& i) { i.may_need_developer_mode = true; });
            finished_step(id, RestoreStep::Installed, error);
        });
}

void RestoreQueue::finished_step(std::uint64_t id, RestoreStep step, std::exception_ptr error) {
    meters_.erase(id);
    package_bytes_.erase(id);
    if (error && !cancelled_ && stops_the_queue(error)) {
        // Not this app's fault: it waits with the rest, and the reason is the queue's.
        halted_ = true;
        halt_reason_var.set(error_text(error));
        update(id, [](RestoreItem& i) {
            i.step = i.package && !i.bundle_id.isEmpty() ? RestoreStep::Downloaded : RestoreStep::Waiting;
            clear_transfer(i);
        });
    } else if (error) {
        const QString text = error_text(error);
        update(id, [&](RestoreItem& i) {
            i.step = RestoreStep::Failed;
            i.failure = text;
            clear_transfer(i);
        });
    } else {
        update(id, [step](RestoreItem& i) {
            i.step = step;
            clear_transfer(i);
            i.percent = step == RestoreStep::Installed ? 100 : 0;
        });
    }
    pump();
}

void RestoreQueue::update(std::uint64_t id, const std::function<void(RestoreItem&)>& change) {
    auto items = items_var.get();
    const auto at = std::find_if(items.begin(), items.end(), [id](const RestoreItem& i) { return i.id == id; });
    if (at == items.end()) return;  // a row the user cancelled
    change(*at);
    items_var.set(std::move(items));
    publish_summary();
}

void RestoreQueue::publish_summary() {
    const auto& items = items_var.get();
    std::size_t done = 0;
    const RestoreItem* current = nullptr;
    for (const auto& item : items) {
        if (finished(item)) ++done;
        if (!current && (item.step == RestoreStep::Downloading || item.step == RestoreStep::Installing)) current = &item;
    }
    // The status line names the app and its step, said as a single install
    // says it; how far a download is comes after it, as a transfer's
    // report, since its bytes come four times a second.
    QString said = QString("%1 из %2").arg(done).arg(items.size());
    QString line = said, transfer;
    if (current && current->step == RestoreStep::Installing) {
        said += QString(" · Установка «%1»: %2%").arg(current->name).arg(current->percent);
        line = with_transfer(said, current->transfer);
        transfer = current->transfer;
    } else if (current) {
        said += QString(" · Скачивание «%1»").arg(current->name);
        const QString percent = current->measured ? QString("%1 %").arg(current->percent) : QString();
        line = with_transfer(percent.isEmpty() ? said : said + " " + percent, current->transfer);
        transfer = percent.isEmpty() ? current->transfer : with_transfer(percent, current->transfer);
    }
    if (halted_) {
        said += " · остановлено";
        line += " · остановлено";
    }
    if (cancelled_) return;
    summary_var.set(line);
    if (!running() && !halted_) return;
    if (activity_.transfer_var.get() != transfer) activity_.tell_transfer(transfer);
    if (activity_.status_var.get() != said) activity_.say(said);
    const double percent = current && current->measured ? current->percent : 0.0;
    if (activity_.progress_var.get() != percent) activity_.set_progress(percent);
}

void RestoreQueue::download_sized(std::uint64_t id, std::uint64_t bytes) {
    const auto meter = meters_.find(id);
    if (meter == meters_.end()) return;
    meter->second.set_total(bytes);
    download_bytes(id, meter->second.reading().done);
}

void RestoreQueue::download_bytes(std::uint64_t id, std::uint64_t bytes) {
    const auto meter = meters_.find(id);
    if (meter == meters_.end()) return;
    meter->second.report(bytes, TransferMeter::Clock::now());
    const auto& reading = meter->second.reading();
    update(id, [&](RestoreItem& i) {
        if (i.step != RestoreStep::Downloading) return;
        i.measured = reading.percent().has_value();
        i.percent = static_cast<int>(reading.percent().value_or(0.0));
        i.transfer = bytes > 0 || reading.total ? transfer_text(reading) : QString();
    });
}

void RestoreQueue::download_checking(std::uint64_t id) {
    if (!meters_.count(id)) return;
    update(id, [](RestoreItem& i) {
        if (i.step == RestoreStep::Downloading) i.transfer = "Проверяю пакет…";
    });
}

void RestoreQueue::install_sized(std::uint64_t id, std::uint64_t bytes) {
    if (!meters_.count(id)) return;
    package_bytes_[id] = bytes;
    install_percent(id, -1);
}

void RestoreQueue::install_percent(std::uint64_t id, int percent) {
    const auto meter = meters_.find(id);
    if (meter == meters_.end()) return;
    // -1: only the package's size came.
    if (percent >= 0) meter->second.report(static_cast<std::uint64_t>(std::clamp(percent, 0, 100)), TransferMeter::Clock::now());
    const auto size = package_bytes_.find(id);
    const QString transfer = install_transfer_text(
        meter->second.reading(), size == package_bytes_.end() ? std::nullopt : std::optional<std::uint64_t>(size->second));
    update(id, [&](RestoreItem& i) {
        if (percent >= 0) i.percent = percent;
        i.transfer = transfer;
    });
}

}  // namespace workflow
