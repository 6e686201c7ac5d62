// What ipatool prints (any bytes, as the runner decodes them) through every
// reader of its output: success, the error text, the account's e-mail and
// the translation. None may fail; the error text stays within its bounds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <QList>
#include <QStringList>

#include "core/process_runner.h"
#include "store/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = process_runner::utf8_replacing_invalid(std::string(reinterpret_cast<const char*>(data), size));
    const QString output = QString::fromStdString(text);
    store::_is_success(output);
    const QString error = store::_extract_error(output);
    if (error.isEmpty() || error.toUcs4().size() > 2000) std::abort();
    for (char32_t c : error.toUcs4())
        if (c < 0x20 && c != U'\n' && c != U'\t') std::abort();
    store::_translate_error(error, size % 2 == 0);
    store::_is_transient_auth_error(error, output);
    for (const auto& line : output.split('\n')) {
        // Through the same depth-limited parser the program uses: a line nested
        // deeper than the limit is refused, never walked.
        const auto parsed = store::_parse_tool_line(line.trimmed().toStdString());
        if (parsed) store::_find_email(*parsed);
    }
    store::parse_app_store_id(output);
    return 0;
}
