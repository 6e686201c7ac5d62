// The App Store's catalogue through the tool: search, an app's versions and
// one version's description. The tool's answers are outside input: every
// text is cleaned and capped, every list bounded.
#include "store/store.h"

#include <QRegularExpression>

#include "core/clean_text.h"

namespace store {
namespace {

constexpr int MAX_NAME_CHARACTERS = 200;
constexpr int MAX_VERSION_CHARACTERS = 64;
constexpr int MAX_EXTERNAL_ID_CHARACTERS = 32;

QString text_of(const nlohmann::json& object, const char* key, int limit) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    // A name, a version, a date: one line each, never the tool's placeholder for a missing error.
    return clean_text::line(QString::fromStdString(it->get<std::string>()), limit);
}

// The tool's last line that holds `key`, as an object.
std::optional<nlohmann::json> line_with(const QString& output, const char* key) {
    std::optional<nlohmann::json> found;
    for (const QString& line : output.split('\n', Qt::SkipEmptyParts))
        if (auto parsed = _parse_tool_line(line.toStdString()); parsed && parsed->is_object() && parsed->contains(key))
            found = std::move(parsed);
    return found;
}

// The tool's failure as the sentence a user reads, its own words in the details.
[[noreturn]] void failed(const Run& run, const QString& output) {
    if (_is_tool_crash(run)) throw StoreError(QString(TOOL_CRASHED), nullptr, QString("код выхода 2"));
    const QString raw = _extract_error(output);
    if (raw.toLower() == "license is required")
        throw StoreError(QString("Это приложение не получено на ваш Apple ID: сначала получите его в App Store."),
                         nullptr, raw);
    if (raw.toLower().startsWith("failed to read version metadata"))
        throw StoreError(QString("App Store не дал описание этой версии. Попробуйте позже."), nullptr, raw);
    throw StoreError(_translate_error(raw, /*download=*/true), nullptr, raw);
}

// The stores of this program's countries that the tool's storefront table
// lacks (its storefront.go), by storefront number. The App Store serves
// them all the same; only the tool cannot name their country.
std::optional<QString> country_the_tool_lacks(const QString& storefront) {
    static const std::pair<const char*, const char*> stores[] = {
        {"143586", "kg"}, {"143603", "tj"}, {"143604", "tm"}};
    const QString number = storefront.section('-', 0, 0);
    for (const auto& [id, country] : stores)
        if (number == QLatin1String(id)) return QString::fromLatin1(country);
    return std::nullopt;
}

// One app of the public search service's answer, as the tool lists it.
std::optional<FoundApp> found_in(const nlohmann::json& item) {
    if (!item.is_object()) return std::nullopt;
    FoundApp app;
    if (const auto id = item.find("trackId"); id != item.end() && id->is_number_integer() && !id->is_number_unsigned())
        app.app_id = id->get<std::int64_t>();
    else if (id != item.end() && id->is_number_unsigned())
        app.app_id = static_cast<std::int64_t>(std::min<std::uint64_t>(id->get<std::uint64_t>(), MAX_APP_STORE_ID));
    if (app.app_id <= 0) return std::nullopt;
    app.bundle_id = text_of(item, "bundleId", MAX_NAME_CHARACTERS);
    app.name = text_of(item, "trackName", MAX_NAME_CHARACTERS);
    app.version = text_of(item, "version", MAX_VERSION_CHARACTERS);
    if (const auto price = item.find("price"); price != item.end() && price->is_number())
        app.price = std::max(0.0, price->get<double>());
    if (app.name.isEmpty()) app.name = app.bundle_id;
    return app;
}

bool plausible_external_id(const QString& id) {
    static const QRegularExpression digits("^[0-9]{1,32}$");
    return digits.match(id).hasMatch();
}

}  // namespace

std::vector<FoundApp> Store::search_apps(const QString& term, int limit, std::stop_token stop) {
    const QString cleaned = term.simplified().left(MAX_NAME_CHARACTERS);
    if (cleaned.isEmpty()) return {};
    // As many as are asked for, and no more however many the tool gives.
    const auto wanted = static_cast<std::size_t>(std::clamp(limit, 1, MAX_SEARCH_RESULTS));
    auto command = _base_args();
    // The term is one argument however it reads: never a flag of the tool.
    command.insert(command.end(), {"search", "--limit", std::to_string(wanted), "--", cleaned.toStdString()});
    const Run run = _run(command, CATALOGUE_TIMEOUT, stop);
    const QString output = _output(run);
    const auto line = line_with(output, "apps");
    if (run.exit_code != 0 || !line || !(*line)["apps"].is_array()) {
        // A country the tool cannot place is still a store the App Store's own search serves.
        const QString raw = _extract_error(output);
        if (const auto storefront = _unplaced_storefront(raw))
            if (const auto country = country_the_tool_lacks(*storefront))
                return _search_store_of(cleaned, limit, *country, raw, std::move(stop));
        failed(run, output);
    }
    std::vector<FoundApp> apps;
    for (const auto& item : (*line)["apps"]) {
        if (apps.size() >= wanted) break;
        if (!item.is_object()) continue;
        FoundApp app;
        if (item.contains("id") && item["id"].is_number_integer()) app.app_id = item["id"].get<std::int64_t>();
        if (app.app_id <= 0) continue;
        app.bundle_id = text_of(item, "bundleID", MAX_NAME_CHARACTERS);
        app.name = text_of(item, "name", MAX_NAME_CHARACTERS);
        app.version = text_of(item, "version", MAX_VERSION_CHARACTERS);
        if (item.contains("price") && item["price"].is_number()) app.price = std::max(0.0, item["price"].get<double>());
        if (app.name.isEmpty()) app.name = app.bundle_id;
        apps.push_back(std::move(app));
    }
    return apps;
}

std::vector<FoundApp> Store::_search_store_of(const QString& term, int limit, const QString& country,
                                              const QString& refusal, std::stop_token stop) {
    const auto wanted = static_cast<std::size_t>(std::clamp(limit, 1, MAX_SEARCH_RESULTS));
    http::Request request;
    request.url = config_.lookup_base + "/search?term=" + http::url_encode(term.toStdString()) +
                  "&country=" + country.toStdString() + "&entity=software&limit=" + std::to_string(wanted);
    request.headers = {{"User-Agent", LOOKUP_USER_AGENT}};
    request.connect_timeout = request.read_timeout = LOOKUP_TIMEOUT;
    request.total_timeout = LOOKUP_TOTAL_TIMEOUT;
    request.max_bytes = MAX_LOOKUP_RESPONSE_BYTES;
    request.stop = stop;
    std::optional<nlohmann::json> answer;
    try {
        const http::Response response = config_.http->send(request);
        if (!response.over_limit && response.status >= 200 && response.status < 300)
            answer = json_limits::parse(response.body);
    } catch (const http::Error&) {
        if (stop.stop_requested()) throw DownloadCancelled(QString("Поиск в App Store отменён."));
    }
    const nlohmann::json* results = nullptr;
    if (answer && answer->is_object())
        if (const auto it = answer->find("results"); it != answer->end() && it->is_array()) results = &*it;
    if (!results) throw StoreError(_translate_error(refusal, /*download=*/true), nullptr, refusal);
    std::vector<FoundApp> apps;
    for (const auto& item : *results) {
        if (apps.size() >= wanted) break;
        if (auto app = found_in(item)) apps.push_back(std::move(*app));
    }
    return apps;
}

std::vector<QString> Store::list_versions(std::int64_t app_id, std::stop_token stop) {
    auto command = _base_args();
    command.insert(command.end(), {"list-versions", "-i", std::to_string(app_id)});
    const Run run = _run(command, CATALOGUE_TIMEOUT, std::move(stop));
    const QString output = _output(run);
    const auto line = line_with(output, "externalVersionIdentifiers");
    if (run.exit_code != 0 || !line || !(*line)["externalVersionIdentifiers"].is_array()) failed(run, output);
    std::vector<QString> ids;
    for (const auto& item : (*line)["externalVersionIdentifiers"]) {
        if (ids.size() >= MAX_VERSIONS) break;
        const QString id = item.is_string() ? QString::fromStdString(item.get<std::string>())
                           : item.is_number_integer() ? QString::number(item.get<std::int64_t>())
                                                      : QString();
        if (plausible_external_id(id)) ids.push_back(id);
    }
    return ids;
}

AppVersion Store::version_metadata(std::int64_t app_id, const QString& external_id, std::stop_token stop) {
    if (!plausible_external_id(external_id)) throw StoreError(QString("Неверный номер версии."));
    auto command = _base_args();
    command.insert(command.end(), {"get-version-metadata", "-i", std::to_string(app_id), "--external-version-id",
                                   external_id.toStdString()});
    const Run run = _run(command, CATALOGUE_TIMEOUT, std::move(stop));
    const QString output = _output(run);
    const auto line = line_with(output, "displayVersion");
    if (run.exit_code != 0 || !line) failed(run, output);
    return {external_id, text_of(*line, "displayVersion", MAX_VERSION_CHARACTERS),
            text_of(*line, "releaseDate", MAX_EXTERNAL_ID_CHARACTERS)};
}

}  // namespace store
