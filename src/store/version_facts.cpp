#include "store/version_facts.h"

#include <QRegularExpression>

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clean_text.h"
#include "core/error_log.h"
#include "core/json_limits.h"
#include "core/paths.h"

namespace store {
namespace {

constexpr int MAX_TEXT_CHARACTERS = 64;

bool is_version_id(const QString& id) {
    static const QRegularExpression digits("^[0-9]{1,32}$");
    return digits.match(id).hasMatch();
}

QString text_of(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return clean_text::line(QString::fromStdString(it->get<std::string>()), MAX_TEXT_CHARACTERS);
}

}  // namespace

void VersionFacts::load_locked() {
    if (loaded_) return;
    loaded_ = true;
    const auto text = paths::read_small_file(file_, MAX_FILE_BYTES);
    if (!text) return;
    const auto parsed = json_limits::parse(*text);
    if (!parsed || !parsed->is_object()) return;
    const auto apps = parsed->find("apps");
    if (apps == parsed->end() || !apps->is_array()) return;
    std::size_t facts = 0;
    for (const auto& app : *apps) {
        if (!app.is_object() || apps_.size() >= MAX_APPS) continue;
        const auto id = app.find("id");
        const auto used = app.find("used");
        const auto versions = app.find("versions");
        if (id == app.end() || !id->is_number_integer() || id->get<std::int64_t>() < 1) continue;
        if (versions == app.end() || !versions->is_object()) continue;
        AppFacts kept;
        if (used != app.end() && used->is_number_unsigned()) kept.used = used->get<std::uint64_t>();
        for (const auto& [external_id, value] : versions->items()) {
            const QString key = QString::fromStdString(external_id);
            if (facts >= MAX_FACTS || !is_version_id(key) || !value.is_object()) continue;
            VersionFact fact{text_of(value, "display"), std::nullopt};
            if (value.contains("minimum")) fact.minimum_os = text_of(value, "minimum");
            kept.versions[key] = fact;
            ++facts;
        }
        clock_ = std::max(clock_, kept.used);
        apps_[id->get<std::int64_t>()] = std::move(kept);
    }
}

std::map<QString, VersionFact> VersionFacts::of_app(std::int64_t app_id) {
    std::lock_guard lock(mutex_);
    load_locked();
    const auto it = apps_.find(app_id);
    return it == apps_.end() ? std::map<QString, VersionFact>{} : it->second.versions;
}

void VersionFacts::remember(std::int64_t app_id, const QString& external_id, const VersionFact& fact) {
    if (app_id < 1 || !is_version_id(external_id)) return;
    std::lock_guard lock(mutex_);
    load_locked();
    auto& app = apps_[app_id];
    app.used = ++clock_;
    auto& known = app.versions[external_id];
    const QString display = clean_text::line(fact.display_version, MAX_TEXT_CHARACTERS);
    if (!display.isEmpty()) known.display_version = display;
    if (fact.minimum_os) known.minimum_os = clean_text::line(*fact.minimum_os, MAX_TEXT_CHARACTERS);
    trim_locked(app_id);
    save_locked();
}

void VersionFacts::trim_locked(std::int64_t keep) {
    auto count = [this] {
        std::size_t n = 0;
        for (const auto& [id, app] : apps_) n += app.versions.size();
        return n;
    };
    // The apps used longest ago give way first; the one just learnt stays.
    while (apps_.size() > MAX_APPS || (count() > MAX_FACTS && apps_.size() > 1)) {
        auto oldest = apps_.end();
        for (auto it = apps_.begin(); it != apps_.end(); ++it)
            if (it->first != keep && (oldest == apps_.end() || it->second.used < oldest->second.used)) oldest = it;
        if (oldest == apps_.end()) break;
        apps_.erase(oldest);
    }
    auto& versions = apps_[keep].versions;
    while (versions.size() > MAX_FACTS) versions.erase(versions.begin());
}

void VersionFacts::save_locked() {
    nlohmann::json apps = nlohmann::json::array();
    for (const auto& [id, app] : apps_) {
        nlohmann::json versions = nlohmann::json::object();
        for (const auto& [external_id, fact] : app.versions) {
            nlohmann::json value = {{"display", fact.display_version.toStdString()}};
            if (fact.minimum_os) value["minimum"] = fact.minimum_os->toStdString();
            versions[external_id.toStdString()] = std::move(value);
        }
        apps.push_back({{"id", id}, {"used", app.used}, {"versions", std::move(versions)}});
    }
    const std::string text = nlohmann::json{{"apps", std::move(apps)}}.dump();
    if (text.size() > MAX_FILE_BYTES) return;  // past what a read would take: not written at all
    try {
        paths::atomic_write_text(file_, text, /*private_file=*/true);
    } catch (const std::exception& e) {
        error_log::error(std::string("Не удалось сохранить сведения о версиях приложений: ") + e.what());
    }
}

}  // namespace store
