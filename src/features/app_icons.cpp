#include "features/app_icons.h"

#include <QCryptographicHash>

#include <algorithm>
#include <system_error>

#include "core/file_io.h"
#include "core/paths.h"
#include "device/device.h"
#include "features/devices.h"
#include "features/work_jobs.h"

namespace workflow {
namespace {

namespace fs = std::filesystem;

struct Fetched {
    std::map<QString, AppIcon> icons;
    bool phone_answered = true;
    std::optional<QString> stopped_at;
    std::vector<QString> not_asked;
};

QString hashed(const QString& text, int characters) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(characters));
}

bool fresh(const fs::path& file) {
    std::error_code ec;
    const auto written = fs::last_write_time(file, ec);
    return !ec && fs::file_time_type::clock::now() - written < AppIcons::KEPT_FOR;
}

bool hex_name(const std::string& name, std::size_t length) {
    return name.size() == length &&
           std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The phone's folder of pictures, when it and `folder` are folders of ours
// inside the data folder: a link there would carry the pictures, and the
// trim after them, out to whatever it leads to.
std::optional<fs::path> phone_folder(const fs::path& folder, const QString& udid) {
    if (folder.empty()) return std::nullopt;
    try {
        const auto icons = paths::own_folder(folder.parent_path(), folder.filename().string());
        return paths::own_folder(icons, hashed(udid, 16).toStdString());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// What the folder has of `wanted`: files of ours, recent and within the
// size a phone's answer may have; their bytes are read when a table draws them.
std::map<QString, AppIcon> kept_icons(const fs::path& folder, const QString& udid, const std::vector<QString>& wanted) {
    std::map<QString, AppIcon> icons;
    if (!phone_folder(folder, udid)) return icons;
    for (const auto& bundle : wanted) {
        const auto file = icon_file(folder, udid, bundle);
        const auto found = file_io::inspect(file);
        std::error_code ec;
        if (!found.regular || found.link || !found.ours || !fresh(file)) continue;
        if (const auto size = fs::file_size(file, ec); !ec && size > 0 && size <= device::MAX_ICON_BYTES)
            icons[bundle] = AppIcon{file, {}, 0};
    }
    return icons;
}

}  // namespace

std::optional<QByteArray> icon_bytes(const AppIcon& icon) {
    if (!icon.png.isEmpty() || icon.file.empty()) return icon.png.isEmpty() ? std::nullopt : std::optional<QByteArray>(icon.png);
    const auto bytes = paths::read_small_file(icon.file, device::MAX_ICON_BYTES);
    if (!bytes || !device::plausible_png(*bytes)) return std::nullopt;
    return QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size()));
}

fs::path icon_file(const fs::path& folder, const QString& udid, const QString& bundle_id) {
    return folder / hashed(udid, 16).toStdString() / (hashed(bundle_id, 32).toStdString() + ".png");
}

void trim_icon_folder(const fs::path& folder, std::uint64_t limit) {
    struct Kept {
        fs::path file;
        fs::file_time_type written;
        std::uint64_t size;
    };
    // Only what this program wrote, by the names it gives: a folder of ours
    // per phone, a file of ours per app. Whatever else is there stays.
    const auto own = [](const fs::path& path, bool folder) {
        const auto found = file_io::inspect(path);
        return found.exists && !found.link && found.ours && (folder ? found.folder : found.regular);
    };
    if (!own(folder, true)) return;
    std::vector<Kept> kept;
    std::uint64_t total = 0;
    std::error_code ec;
    for (auto phones = fs::directory_iterator(folder, ec); !ec && phones != fs::directory_iterator(); phones.increment(ec)) {
        const auto phone = phones->path();
        if (!hex_name(phone.filename().string(), 16) || !own(phone, true)) continue;
        std::error_code inner;
        for (auto it = fs::directory_iterator(phone, inner); !inner && it != fs::directory_iterator(); it.increment(inner)) {
            const auto file = it->path();
            if (file.extension() != ".png" || !hex_name(file.stem().string(), 32) || !own(file, false)) continue;
            std::error_code stat;
            const auto size = fs::file_size(file, stat);
            const auto written = fs::last_write_time(file, stat);
            if (stat) continue;
            kept.push_back({file, written, size});
            total += size;
        }
    }
    if (total <= limit) return;
    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.written < b.written; });
    for (const auto& k : kept) {
        if (total <= limit) break;
        if (fs::remove(k.file, ec)) total -= k.size;
    }
}

AppIcons::AppIcons(Jobs& jobs, Devices& devices, fs::path folder, std::uint64_t folder_limit_bytes)
    : jobs_(jobs), devices_(devices), folder_(std::move(folder)), folder_limit_(folder_limit_bytes) {
    subscriptions_ += devices_.installed_apps_var.subscribe([this](const auto&) { lists_changed(); });
    subscriptions_ += devices_.cloud_apps_var.subscribe([this](const auto&) { lists_changed(); });
}

void AppIcons::lists_changed() {
    if (jobs_.closing()) return;
    const QString udid = devices_.selected_udid().value_or(QString());
    if (udid != shown_udid_) {
        // Another phone: its own pictures, none of the last one's.
        shown_udid_ = udid;
        asked_.clear();
        waiting_.clear();
        tries_.clear();
        failed_reads_ = 0;
        held_bytes_ = 0;
        icons_var.set({});
    }
    if (udid.isEmpty()) return;
    for (const auto* list : {&devices_.installed_apps_var.get(), &devices_.cloud_apps_var.get()})
        for (const auto& row : *list) {
            if (asked_.size() >= MOST_PER_PHONE) break;
            if (!row.bundle_id.isEmpty() && asked_.insert(row.bundle_id).second) waiting_.push_back(row.bundle_id);
        }
    fetch_next();
}

void AppIcons::fetch_next() {
    if (fetching_ || waiting_.empty() || failed_reads_ >= MOST_FAILED_READS || jobs_.closing()) return;
    std::vector<QString> batch;
    while (!waiting_.empty() && batch.size() < BATCH) {
        batch.push_back(waiting_.front());
        waiting_.pop_front();
    }
    fetching_ = true;
    const QString udid = shown_udid_;
    jobs_.run(
        [service = devices_.service(), udid, batch, folder = folder_, limit = folder_limit_] {
            Fetched out;
            auto& icons = out.icons;
            icons = kept_icons(folder, udid, batch);
            std::vector<QString> missing;
            for (const auto& bundle : batch)
                if (!icons.count(bundle)) missing.push_back(bundle);
            if (missing.empty()) return out;
            try {
                auto connection = service->connect(udid);
                const bool keep = phone_folder(folder, udid).has_value();
                auto read = device::app_icons(*connection, missing);
                out.stopped_at = std::move(read.stopped_at);
                out.not_asked = std::move(read.not_asked);
                for (auto& [bundle, png] : read.icons) {
                    // Kept in the folder, the bytes leave memory with this read.
                    if (keep) {
                        const auto file = icon_file(folder, udid, bundle);
                        try {
                            paths::atomic_write_text(file, std::string_view(png.constData(), static_cast<std::size_t>(png.size())));
                            icons[bundle] = AppIcon{file, std::move(png), 0};
                            continue;
                        } catch (const std::exception&) {
                            // A folder that takes nothing: the bytes are held, up to their limit.
                        }
                    }
                    icons[bundle] = AppIcon{{}, std::move(png), 0};
                }
                if (keep) trim_icon_folder(folder, limit);
            } catch (const device::DeviceError&) {
                // Pictures are a help, not a task: a phone that cannot give them keeps its placeholders.
                out.phone_answered = false;
            }
            return out;
        },
        [this, udid, batch](std::optional<Fetched> result, std::exception_ptr) {
            fetching_ = false;
            if (result && !result->phone_answered && udid == shown_udid_) {
                // Not asked of a phone that does not answer: its next lists ask again.
                for (const auto& bundle : batch) asked_.erase(bundle);
                for (const auto& bundle : waiting_) asked_.erase(bundle);
                waiting_.clear();
            }
            if (result && result->stopped_at && udid == shown_udid_) stopped(*result->stopped_at, result->not_asked);
            if (result) fetched(udid, std::move(result->icons));
            fetch_next();
        });
}

void AppIcons::stopped(const QString& failed, const std::vector<QString>& not_asked) {
    // The app the phone stopped at is asked again with the phone's next
    // lists, a few times at most; the apps after it are asked at once, on a
    // new connection. A phone that keeps stopping is left alone this run.
    if (++failed_reads_ >= MOST_FAILED_READS) {
        waiting_.clear();
        return;
    }
    if (++tries_[failed] < MOST_TRIES) asked_.erase(failed);
    waiting_.insert(waiting_.begin(), not_asked.begin(), not_asked.end());
}

void AppIcons::fetched(const QString& udid, std::map<QString, AppIcon> icons) {
    if (udid != shown_udid_ || icons.empty()) return;
    auto all = icons_var.get();
    for (auto& [bundle, icon] : icons) {
        if (const auto old = all.find(bundle); old != all.end() && old->second.file.empty())
            held_bytes_ -= static_cast<std::uint64_t>(old->second.png.size());
        const auto bytes = icon.file.empty() ? static_cast<std::uint64_t>(icon.png.size()) : 0;
        if (held_bytes_ + bytes > MEMORY_LIMIT_BYTES) {
            all.erase(bundle);
            continue;
        }
        held_bytes_ += bytes;
        icon.serial = ++next_serial_;
        all[bundle] = std::move(icon);
    }
    icons_var.set(all);
    // The tables have taken the new ones' bytes to decode (shared, not
    // copied); from now on the folder keeps what it has a file of.
    bool kept = false;
    for (auto& [bundle, icon] : all)
        if (!icon.file.empty() && !icon.png.isEmpty()) {
            icon.png.clear();
            kept = true;
        }
    if (kept) icons_var.set(std::move(all));
}

}  // namespace workflow
