#include "features/dialogs.h"

#include "store/store.h"

namespace dialogs {

std::optional<std::int64_t> parse_integer(const QString& text, std::int64_t minimum, std::int64_t maximum) {
    auto trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 19) return std::nullopt;
    for (QChar c : trimmed)
        if (c < u'0' || c > u'9') return std::nullopt;
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok);
    if (!ok || value < minimum || value > maximum) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parse_app_id(const QString& text) {
    if (auto number = parse_integer(text, 1, store::MAX_APP_STORE_ID)) return number;
    return store::parse_app_store_id(text);
}

}  // namespace dialogs
