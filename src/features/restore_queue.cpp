#include "features/restore_queue.h"

#include <QFileInfo>

#include "core/text_paths.h"
#include "features/activity.h"
#include "features/install.h"
#include "features/library.h"
#include "features/work_jobs.h"
#include "ipa/ipa_utils.h"

namespace workflow {
namespace {

constexpr int SHORT_FAILURE_CHARACTERS = 60;

// Failures after which nothing else in the queue can go either.
bool stops_the_queue(const QString& text) {
    return text.contains("Сессия Apple ID истекла") || text.contains("Вход в Apple ID не выполнен") ||
           text.contains("Неверный логин или пароль") || text.contains("iPhone не найден");
}

}  // namespace

QString step_text(const RestoreItem& item) {
    switch (item.step) {
        case RestoreStep::Waiting: return "В очереди";
        case RestoreStep::Downloading: return QString("Скачивание %1 %").arg(item.percent);
        case RestoreStep::Downloaded: return "Скачано, ждёт установки";
        case RestoreStep::Installing: return QString("Установка %1 %").arg(item.percent);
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

void RestoreQueue::add(RestoreItem item) {
    auto items = items_var.get();
    for (const auto& queued : items) {
        const bool same = item.package ? queued.package == item.package : queued.bundle_id == item.bundle_id;
        if (same && queued.step != RestoreStep::Failed && queued.step != RestoreStep::Installed) return;
    }
    items.push_back(std::move(item));
    items_var.set(std::move(items));
}

void RestoreQueue::add_records(const QString& udid, const std::vector<device::AppRow>& rows) {
    udid_ = udid;
    for (const auto& row : rows) {
        RestoreItem item;
        item.name = row.name;
        item.bundle_id = row.bundle_id;
        item.keep_package = false;
        add(std::move(item));
    }
    result_var.set({});
    pump();
}

void RestoreQueue::add_packages(const QString& udid, const std::vector<QString>& paths) {
    udid_ = udid;
    for (const auto& path : paths) {
        RestoreItem item;
        item.name = QFileInfo(path).fileName();
        item.package = path;
        add(std::move(item));
    }
    result_var.set({});
    pump();
}

void RestoreQueue::resume() {
    halted_ = false;
    pump();
}

void RestoreQueue::cancel() {
    ++generation_;
    stop_.request_stop();
    stop_ = std::stop_source();
    downloading_ = installing_ = false;
    auto items = items_var.get();
    std::vector<RestoreItem> kept;
    for (auto& item : items)
        if (item.step == RestoreStep::Installed || item.step == RestoreStep::Failed) kept.push_back(std::move(item));
    items_var.set(std::move(kept));
    summary_var.set(QString("Очередь остановлена."));
    activity_.set_progress(0);
    activity_.set_busy(false, QString("Очередь остановлена."));
}

void RestoreQueue::pump() {
    if (halted_ || jobs_.closing()) return;
    // The first item a free pipe can take; starting one changes the list, so each is looked up afresh.
    const auto first = [this](const std::function<bool(const RestoreItem&)>& wanted) -> std::optional<std::size_t> {
        const auto& items = items_var.get();
        for (std::size_t i = 0; i < items.size(); ++i)
            if (wanted(items[i])) return i;
        return std::nullopt;
    };
    if (!installing_)
        if (const auto i = first([](const RestoreItem& item) {
                return item.package && (item.step == RestoreStep::Waiting || item.step == RestoreStep::Downloaded);
            }))
            install(*i);
    if (!downloading_)
        if (const auto i = first([](const RestoreItem& item) { return !item.package && item.step == RestoreStep::Waiting; }))
            download(*i);
    publish_summary();
    if (running() && !activity_.busy()) activity_.set_busy(true);
    if (!running()) {
        if (activity_.busy()) activity_.set_busy(false);
        int installed = 0, failed = 0;
        QString failures;
        for (const auto& item : items_var.get()) {
            if (item.step == RestoreStep::Installed) ++installed;
            if (item.step == RestoreStep::Failed) {
                ++failed;
                failures += QString("\n«%1»: %2").arg(item.name, item.failure);
            }
        }
        if (installed + failed > 0 && installed + failed == static_cast<int>(items_var.get().size())) {
            const QString said = QString("Установлено %1 из %2.").arg(installed).arg(installed + failed);
            activity_.set_progress(0);
            activity_.status_var.set(said);
            result_var.set(said + failures);
        }
    }
}

void RestoreQueue::download(std::size_t index) {
    downloading_ = true;
    update(index, [](RestoreItem& item) { item.step = RestoreStep::Downloading; });
    const auto item = items_var.get()[index];
    jobs_.run(
        [store = store_, service = devices_, udid = udid_, bundle = item.bundle_id, stop = stop_.get_token(),
         progress = jobs_.handle([this, index, generation = generation_](int percent) {
             if (generation == generation_) update(index, [percent](RestoreItem& i) { i.percent = percent; });
         }, nullptr)] {
            const auto folder = store->config().downloads_dir();
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            const auto listing = store->find_app_listing(bundle, stop);
            // No longer on sale: the phone may still know its number, as for a single row.
            std::optional<std::int64_t> app_id = listing ? std::optional<std::int64_t>(listing->app_id) : std::nullopt;
            if (!app_id) {
                try {
                    app_id = phone_app_store_id(*service, udid, bundle);
                } catch (const std::exception&) {
                }
            }
            store::DownloadControl control{stop, {}, std::nullopt};
            return store->download_ipa(folder / ipa_utils::safe_ipa_filename(bundle.toStdString()), bundle, app_id,
                                       [progress](int percent) { progress.progress(percent); }, control);
        },
        [this, index, generation = generation_](std::optional<QString> path, std::exception_ptr error) {
            if (generation != generation_) return;
            downloading_ = false;
            if (path && !error) update(index, [&](RestoreItem& i) {
                i.package = *path;
                i.step = RestoreStep::Downloaded;
                i.percent = 0;
            });
            finished_step(index, RestoreStep::Downloaded, error);
        });
}

void RestoreQueue::install(std::size_t index) {
    installing_ = true;
    update(index, [](RestoreItem& item) {
        item.step = RestoreStep::Installing;
        item.percent = 0;
    });
    const auto item = items_var.get()[index];
    auto progress = jobs_.handle([this, index, generation = generation_](int percent) {
        if (generation == generation_) update(index, [percent](RestoreItem& i) { i.percent = percent; });
    }, nullptr);
    jobs_.run(
        [progress, service = devices_, udid = udid_, package = text_paths::from_qstring(*item.package)] {
            Install::install_on_phone(progress, *service, udid, package, std::nullopt);
        },
        [this, index, generation = generation_, keep = item.keep_package, package = *item.package](
            std::optional<std::monostate>, std::exception_ptr error) {
            if (generation != generation_) return;
            installing_ = false;
            // A package the queue downloaded has done its work once installed.
            if (!error && !keep) QFile::remove(package);
            finished_step(index, RestoreStep::Installed, error);
        });
}

void RestoreQueue::finished_step(std::size_t index, RestoreStep step, std::exception_ptr error) {
    if (error) {
        const QString text = error_text(error);
        update(index, [&](RestoreItem& i) {
            i.step = RestoreStep::Failed;
            i.failure = text;
        });
        if (stops_the_queue(text)) {
            halted_ = true;
            publish_summary();
            if (!running()) activity_.set_busy(false);
            return;
        }
    } else {
        update(index, [step](RestoreItem& i) {
            i.step = step;
            i.percent = step == RestoreStep::Installed ? 100 : 0;
        });
    }
    pump();
}

void RestoreQueue::update(std::size_t index, const std::function<void(RestoreItem&)>& change) {
    auto items = items_var.get();
    if (index >= items.size()) return;
    change(items[index]);
    items_var.set(std::move(items));
    publish_summary();
}

void RestoreQueue::publish_summary() {
    const auto& items = items_var.get();
    std::size_t done = 0;
    const RestoreItem* current = nullptr;
    for (const auto& item : items) {
        if (item.step == RestoreStep::Installed || item.step == RestoreStep::Failed) ++done;
        if (!current && (item.step == RestoreStep::Downloading || item.step == RestoreStep::Installing)) current = &item;
    }
    QString line = QString("%1 из %2").arg(done).arg(items.size());
    if (current)
        line += QString(" · %1 «%2» %3 %")
                    .arg(current->step == RestoreStep::Downloading ? "Скачивание" : "Установка", current->name)
                    .arg(current->percent);
    if (halted_) line += " · остановлено";
    summary_var.set(line);
    if (running() || halted_) activity_.status_var.set(line);
}

}  // namespace workflow
